"""Room timings on loopback with lobbyd: three players (room_player, the real lobby and room
windows on the offscreen platform), each on its own address (127.0.31.2 ...), the stand-in
game registered for each.

    bench_room [--runs N]

Per run:
  join     the double-click on the room's row -> the room window shown with every player
           (the second and the third player; goal <= 300 ms)
  launch   LAUNCH pressed at the host -> the last stand-in game has all three players in its
           session (goal <= 1 s)
  takeover the host's client SIGKILLed -> "You are now the session host." at the new host
           (goal <= 2 s)
Times come from one clock (CLOCK_MONOTONIC) in every process; the game logs are polled every
2 ms. Prints each run and the median and worst of each figure.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


class Player:
    def __init__(self, folder, program, standin, server, name, address):
        self.name = name
        self.home = os.path.join(folder, name)
        os.makedirs(os.path.join(self.home, "config"))
        self.game_log = os.path.join(self.home, "game.log")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.home, "config"), QT_QPA_PLATFORM="offscreen",
                   CORVELLE_DPLAY_BIND=address)
        subprocess.run([standin, "--register", "--", "--log", self.game_log], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        self.process = subprocess.Popen([program, server, name], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=open(os.path.join(self.home, "stderr.log"), "w"), text=True, bufsize=1)
        self.reports = []  # (time, event)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # The games a launch starts share this output; their lines carry no time stamp.
        for line in self.process.stdout:
            stamp, _, event = line.rstrip("\n").partition(" ")
            if stamp.isdigit():
                with self.lock:
                    self.reports.append((float(stamp), event))

    def do(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait(self, test, timeout=20, since=0.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for stamp, event in self.reports:
                    if stamp >= since and test(event):
                        return stamp
            time.sleep(0.002)
        raise RuntimeError("%s: no report matching within %s s; last %r" % (self.name, timeout, self.reports[-3:]))

    def game_lines(self):
        try:
            with open(self.game_log) as log:
                return log.read()
        except OSError:
            return ""

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for pid in re.findall(r"launched pid=(\d+)", self.game_lines()):
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def one_run(lobbyd_program, player_program, standin):
    folder = tempfile.mkdtemp(prefix="bench-room-")
    lobbyd = subprocess.Popen([lobbyd_program, "--listen", "127.0.0.1", "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    players = []
    try:
        port = int(re.search(r"listening on [^\s]*:(\d+)", lobbyd.stdout.readline()).group(1))
        server = "127.0.0.1:%d" % port
        for n, name in enumerate(("ann", "bob", "cy")):
            players.append(Player(folder, player_program, standin, server, name, "127.0.31.%d" % (n + 2)))
        ann, bob, cy = players
        for player in players:
            player.wait(lambda e: e == "lobby")
        ann.do("create Fun 3")
        ann.wait(lambda e: e == "room-shown")
        figures = {}
        everyone = []
        for player in (bob, cy):
            everyone.append(player.name)
            expected = "players " + ",".join(["ann"] + everyone)

            def has_room():
                player.do("rooms")
                try:
                    player.wait(lambda e: e.startswith("rooms Fun ["), timeout=0.2)
                    return True
                except RuntimeError:
                    return False
            end = time.monotonic() + 10
            while not has_room() and time.monotonic() < end:
                pass
            player.do("join 0")
            clicked = player.wait(lambda e: e == "double-click")
            shown = player.wait(lambda e: e == "room-shown", since=clicked)
            listed = player.wait(lambda e: e == expected, since=clicked)
            figures["join " + player.name] = max(shown, listed) - clicked
        for player in players:
            player.wait(lambda e: e == "players ann,bob,cy")

        ann.do("launch")
        pressed = ann.wait(lambda e: e == "launch-pressed")
        # In the session: every game has created or joined the one session, and the host's game
        # counts all three players.
        end = time.monotonic() + 20

        def met():
            instances = set(re.findall(r"^session (?:created|joined) .*instance=(\S+)$",
                                       "".join(p.game_lines() for p in players), re.M))
            return len(instances) == 1 and all(re.search(r"^session ", p.game_lines(), re.M) for p in players) \
                and "players count=3" in ann.game_lines()
        while not met():
            if time.monotonic() > end:
                raise RuntimeError("the games did not meet: %r" % [p.game_lines() for p in players])
            time.sleep(0.002)
        figures["launch"] = now_ms() - pressed
        # Whether the joiners' games also heard of each other (they should).
        time.sleep(0.3)
        figures["meshed"] = float(all("players count=3" in p.game_lines() for p in players))

        killed = now_ms()
        ann.process.send_signal(signal.SIGKILL)
        host = bob.wait(lambda e: e.startswith("pane ") and e.endswith("You are now the session host.\\n"),
                        since=killed)
        figures["takeover"] = host - killed
        return figures
    finally:
        for player in players:
            player.close()
        lobbyd.kill()
        lobbyd.wait()
        if not os.environ.get("BENCH_KEEP"):
            shutil.rmtree(folder, ignore_errors=True)


def main():
    args = sys.argv[1:]
    runs = 5
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    lobbyd_program, player_program, standin = args[:3]
    results = []
    for run in range(runs):
        figures = one_run(lobbyd_program, player_program, standin)
        results.append(figures)
        print("run %d: %s" % (run + 1, ", ".join("%s %.0f ms" % item for item in sorted(figures.items())
                                                 if item[0] != "meshed")))
        sys.stdout.flush()
    goals = {"join bob": 300, "join cy": 300, "launch": 1000, "takeover": 2000}
    print("runs whose joiners' games all listed three players: %d of %d" % (sum(r["meshed"] for r in results), runs))
    for key in sorted(goals):
        values = [r[key] for r in results]
        print("%-9s median %6.0f ms, worst %6.0f ms (goal <= %d ms)" % (key, statistics.median(values), max(values),
                                                                        goals[key]))


if __name__ == "__main__":
    main()
