"""Eight players in eight homes of a small internet (network namespaces), on the real programs,
each on an X display of its own and driven as a player would drive it: lobbyd on the public
side, six players behind home routers, one behind a router that maps ports on request, one on
the public side. They log in and chat in the lobby; the player behind the mapping router
creates a room and the others double-click its row; room chat crosses; LAUNCH starts eight
stand-in games in one session, and every lobby's player list, uncovered by dragging the room
window aside, shows everyone in game; a player's network is cut for 1.5 s and comes back; the
host's client is killed and the room goes on under one new host, whose LAUNCH starts the games
again; everyone leaves with Escape. Prints the three timings of the run. Needs root (namespaces).

    homes_test.py LOBBYD CORVELLE VANTOR_STANDIN [--players N] [--runs N]
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "netlab"))

import harness  # noqa: E402
import netlab  # noqa: E402
import room_test  # noqa: E402
from harness import Failure, Hands, expect  # noqa: E402

SCREEN = (1024, 768)
ROOM = "Fun"
# The host's home maps ports; the first joiner is on the public side, so that the room's next
# host (the oldest player after it) can be reached from every home for the games it hosts.
NAMES = ("ann", "pat", "bob", "cy", "dee", "eve", "fay", "gus")


class HomePlayer(room_test.Player):
    """A player at home: a machine of the lab, an X display of its own, a lobby client bound to
    the machine's address. Every action first points the tools at the player's display."""

    def __init__(self, run, programs, name, node, lobby_address, lobby_port, display):
        self.name = name
        self.node = node
        self.display = display
        self.standin = programs[2]
        self.client = harness.Corvelle(run, programs[1], name, lobby_port, args=["-debug"],
                                       env={"CORVELLE_DPLAY_BIND": node.address, "DISPLAY": display},
                                       server_host=lobby_address, prefix=node.command([]))
        self.game_log = os.path.join(self.client.home, "game.log")
        done = subprocess.run([self.standin, "--register", "--", "--log", self.game_log],
                              env=dict(os.environ, XDG_CONFIG_HOME=self.client.config_home, QT_QPA_PLATFORM="offscreen"),
                              capture_output=True, timeout=20)
        expect(done.returncode == 0, "registering the stand-in game failed: %r" % done.stderr)
        self.room = None

    def use(self):
        os.environ["DISPLAY"] = self.display
        return self

    def lobby_shown(self):
        self.use()
        if self.client.process.poll() is not None:
            raise Failure("corvelle %s ended: %s" % (self.name, self.client.run.log(self.client.process)))
        found = harness.find_windows("^Corvelle Beta$", self.client.process.pid)
        if found:
            self.client.window = found[0]
            self.client.hands = Hands(found[0])
        return bool(found)

    def room_shown(self):
        self.use()
        found = harness.find_windows(room_test.ROOM_TITLE, self.client.process.pid)
        if found:
            self.room = Hands(found[0])
        return bool(found)

    def double_click_room(self):
        self.use()
        x0, y0, w, _ = harness.ROOM_LIST
        self.client.hands.click(x0 + w // 2, y0 + 6, repeat=2)

    def uncover_player_list(self):
        """Drags the room window right by its background, off the lobby's player list."""
        self.use()
        lobby_x = harness.window_geometry(self.client.window)[0]
        x, _, width, _ = harness.window_geometry(self.room.window)
        by = lobby_x + harness.PLAYER_LIST[0] + harness.PLAYER_LIST[2] + 8 - x
        expect(x + by + width <= SCREEN[0], "%s's room window cannot leave the player list on screen" % self.name)
        if by > 0:
            self.room.drag(harness.DRAG_SPOT, (by, 0))

    def wait_for_player_states(self, states, timeout=5):
        """Waits until the lobby's player list shows exactly states (state: count of players)."""
        self.use()
        last = [None]

        def matches():
            last[0] = self.client.player_states()
            return last[0] == states
        try:
            harness.wait_for(matches, timeout, "%s's player states" % self.name)
        except harness.TimedOut:
            raise Failure("%s's lobby player list shows %s, not %s" % (self.name, counted(last[0]), counted(states)))


def counted(states):
    return ", ".join("%d %s" % (count, state) for state, count in states.items())


def start_display(run, n):
    """An Xvfb of its own; its number as it chose it."""
    process = run.start("xvfb%d" % n, ["Xvfb", "-displayfd", "1", "-screen", "0", "%dx%dx24" % SCREEN,
                                       "-nolisten", "tcp", "-noreset"])
    found = harness.wait_for(lambda: re.search(r"^(\d+)\n", run.log(process), re.M) or _ended(run, process), 15,
                             "Xvfb to choose its display")
    return ":" + found.group(1)


def _ended(run, process):
    if process.poll() is not None:
        raise Failure("%s ended: %s" % (process.name, run.log(process)))
    return None


def wait_all(players, condition, timeout, what):
    """Polls condition(player) for every player until each has held once."""
    waiting = list(players)

    def done():
        waiting[:] = [p for p in waiting if not condition(p)]
        return not waiting
    try:
        harness.wait_for(done, timeout, what)
    except harness.TimedOut:
        raise Failure("timed out waiting for %s: still %s" % (what, [p.name for p in waiting]))


def game_instances(players):
    """The session instance each player's game reported last (None for one not in a session)."""
    found = []
    for player in players:
        lines = [re.search(r"instance=(\S+)", line) for line in player.game_lines() if line.startswith("session ")]
        found.append(lines[-1].group(1) if lines and lines[-1] else None)
    return found


def games_in_one_session(players, launched_at):
    """Waits until every game reports one session instance and the host's (the first player's)
    lists them all; the time from launched_at to then."""
    count = len(players)

    def ready():
        instances = game_instances(players)
        return (None not in instances and len(set(instances)) == 1 and
                any(line.startswith("players count=%d " % count) for line in players[0].game_lines()))
    harness.wait_for(ready, 30, "%d stand-in games in one session" % count)
    return time.monotonic() - launched_at


def build_homes(lab, count, symmetric=False):
    """The machines: the lobby server and the first player's machines first, then homes; with
    symmetric, the last home's router gives every destination a new port."""
    lobby = lab.host("lobby")
    nodes = [lab.host("ann", behind=lab.router("mapped", kind="mapping"))]
    if count > 1:
        nodes.append(lab.host("pat"))
    for n, name in enumerate(NAMES[2:count]):
        kind = "symmetric" if symmetric and n == count - 3 else "cone"
        nodes.append(lab.host(name, behind=lab.router("home%d" % (n + 1), kind=kind)))
    return lobby, nodes


def homes_run(run, programs, lab, count):
    """One run with count players; returns the three timings in seconds."""
    lobby_node, nodes = build_homes(lab, count)
    lobbyd = harness.Lobbyd(run, programs[0], "--name", "homes lobby", listen=lobby_node.address,
                            prefix=lobby_node.command([]))
    names = list(NAMES[:count])
    players = [HomePlayer(run, programs, name, node, lobby_node.address, lobbyd.port, start_display(run, n))
               for n, (name, node) in enumerate(zip(names, nodes))]
    ann, rest = players[0], players[1:]
    everyone = sorted(names)

    # 1. Everyone logs in at once and sees everyone; lobby chat crosses.
    for player in players:
        player.client.start()
    wait_all(players, HomePlayer.lobby_shown, 60, "every lobby window")
    for player in players:
        player.use().client.wait_for_players(everyone, timeout=30)
    ann.use().client.say("hello from ann")
    for player in players:
        player.use().client.wait_for_pane(lambda text: text.endswith("<ann> hello from ann\n"))

    # 2. ann creates the room with CREATE and the dialog; the others double-click its row.
    ann.use().client.create_room(ROOM, count)
    harness.wait_for(ann.room_shown, 20, "ann's room window")
    ann.wait_for_room_players(["ann"])
    join_time = 0.0
    for n, player in enumerate(rest, start=1):
        player.use().wait_for_rooms(["%s [%d/%d]" % (ROOM, n, count)])
        clicked = time.monotonic()
        player.double_click_room()
        # The window fills its list from the session when it shows: shown is shown with
        # everyone who joined before, which the list read below confirms.
        harness.wait_for(player.room_shown, 20, "%s's room window" % player.name)
        join_time = time.monotonic() - clicked
        player.wait_for_room_players(sorted(names[:n + 1]), timeout=2)
    for player in players:
        player.use().wait_for_room_players(everyone)

    # 3. Room chat from every player, one after the other: every pane reads all of it.
    said = ""
    for player in players:
        player.use().room_say("hi from %s" % player.name)
        said += "%s: hi from %s\n" % (player.name, player.name)
        player.wait_for_room_pane(said)
    for player in players:
        player.use().wait_for_room_pane(said)

    # 4. LAUNCH: one game session of everyone; every lobby list shows them in game.
    ann.use().room.click(*harness.centre(room_test.LAUNCH_BUTTON))
    launch_time = games_in_one_session(players, time.monotonic())
    # Each room window covers its lobby's player list until dragged aside; it stays there, and
    # the later steps find it where it is.
    in_game = {"in the lobby": 0, "in a room": 0, "in a game": count}
    for player in players:
        player.uncover_player_list()
        player.wait_for_player_states(in_game)
    room_test.end_games(run)

    # 6. One player's network is cut for 1.5 s: the room keeps one view of its players.
    if len(players) > 2:
        cut = players[-1]
        with cut.node.cut():
            time.sleep(1.5)
        for player in players:
            player.use().wait_for_room_players(everyone)
        cut.use().room_say("back")
        said += "%s: back\n" % cut.name
        for player in players:
            player.use().wait_for_room_pane(said)

    # 5. The host's client dies: exactly one new host says so, the others hear who it is, and
    # the room goes on under it.
    ann.client.process.send_signal(signal.SIGKILL)
    killed = time.monotonic()
    ann.client.process.wait(10)
    host_time = 0.0
    if rest:
        new_host = rest[0]
        notice = "You are now the session host.\n"
        harness.wait_for(lambda: new_host.use().room_pane() == said + notice, 10, "%s's notice" % new_host.name)
        host_time = time.monotonic() - killed
        for player in rest[1:]:
            player.use().wait_for_room_pane(said + "%s is now the session host.\n" % new_host.name)
        lobbyd.wait_for_line(r'"%s" is the host of the room "%s" now' % (new_host.name, ROOM))
        room_goes_on(run, lobbyd, rest)

    # 7. Everyone leaves with Escape; the room is gone from every list.
    for player in rest:
        player.use().room.keys("Escape")
    for player in rest:
        player.use()
        harness.wait_for(lambda: harness.window_gone(player.room.window), 10,
                         "%s's room window to close" % player.name)
    for player in rest:
        player.use().wait_for_rooms([])
    return join_time, launch_time, host_time


def room_goes_on(run, lobbyd, players):
    """After the host's loss: the lobby server heard one new host, every room lists the players
    left, and the new host's LAUNCH starts their games in one session."""
    left = sorted(p.name for p in players)
    for player in players:
        player.use().wait_for_room_players(left)
    hosts = re.findall(r"is the host of the room", lobbyd.log())
    expect(len(hosts) == 1, "lobbyd heard %d new hosts:\n%s" % (len(hosts), lobbyd.log()))
    for player in players:
        if os.path.exists(player.game_log):
            os.remove(player.game_log)
    players[0].use().room.click(*harness.centre(room_test.LAUNCH_BUTTON))
    games_in_one_session(players, time.monotonic())
    room_test.end_games(run)


def namespaces_of(lab_prefix):
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in listed.splitlines() if line.startswith(lab_prefix + "-")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs=3)
    parser.add_argument("--players", type=int, default=8)
    parser.add_argument("--runs", type=int, default=1)
    options = parser.parse_args()
    lacks = netlab.missing_tools()
    for tool in ("Xvfb", "xdotool", "xclip"):
        if not harness.shutil.which(tool):
            lacks.append("%s is not installed" % tool)
    if lacks:
        print("skipped: " + "; ".join(lacks))
        return harness.SKIP
    programs = tuple(os.path.abspath(p) for p in options.programs)

    def out_of_time(signum, frame):
        raise Failure("the test ran out of time")
    signal.signal(signal.SIGALRM, out_of_time)
    status = 0
    for number in range(options.runs):
        run = harness.Run("homes")
        lab = None
        failed = True
        signal.alarm(int(os.environ.get("CORVELLE_E2E_TIME_LIMIT", "240")))
        try:
            lab = netlab.Lab()
            timings = homes_run(run, programs, lab, options.players)
            print("players=%d run=%d double-click->room window with everyone: %.0f ms; "
                  "LAUNCH->last game in the session: %.0f ms; host killed->new host's notice: %.0f ms"
                  % (options.players, number + 1, timings[0] * 1000, timings[1] * 1000, timings[2] * 1000),
                  flush=True)
            failed = False
        except (Failure, netlab.LabError) as failure:
            print("FAILED: %s" % failure, flush=True)
            status = 1
        finally:
            signal.alarm(0)
            prefix = lab.prefix if lab else None
            run.close(keep_logs=failed)
            if lab:
                lab.close()
        # Nothing the run started is left: no process of it, no namespace.
        left = run.marked_pids()
        spaces = namespaces_of(prefix) if prefix else []
        if left or spaces:
            print("FAILED: left behind: processes %s, namespaces %s" % (left, spaces), flush=True)
            status = 1
        if status:
            break
    return status


if __name__ == "__main__":
    sys.exit(main())
