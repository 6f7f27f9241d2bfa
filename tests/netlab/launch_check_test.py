"""The check before LAUNCH across the network lab: lobbyd on the public side, three room clients
(room_player, the real lobby and room windows offscreen) on machines of their own. The path
between the host and one member is cut: within 3 s the host's player list says that member is
reached "not at all", and the host's LAUNCH names it while the other member's launch arrives.

    launch_check_test.py ROOM_PLAYER LOBBYD

Run as root (it builds its own namespaces); skips otherwise."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
from lines import LineProcess  # noqa: E402

SKIP = 77
LOBBY_PORT = 4500
# Long enough that the cut member is still a member when the host looks: with the layer's
# default the host drops it after 1.65 s, and then there is nobody to name.
PEER_TIMEOUT_MS = 15000


class RoomPlayer(LineProcess):
    def __init__(self, program, node, name, server, peer_timeout_ms=PEER_TIMEOUT_MS):
        config = "%s/config-%s" % (node.lab.folder, name)
        os.makedirs(config + "/Corvelle", exist_ok=True)
        with open(config + "/Corvelle/dplay.conf", "w") as conf:
            conf.write("[session]\npeerTimeout=%d\nmapPorts=false\n" % peer_timeout_ms)
        super().__init__(node, [program, "%s:%d" % (server, LOBBY_PORT), name], name,
                         env={"XDG_CONFIG_HOME": config, "XDG_CONFIG_DIRS": config, "QT_QPA_PLATFORM": "offscreen",
                              "CORVELLE_DPLAY_BIND": node.address})

    def event(self, prefix, timeout):
        """The next unread report (after its time stamp) that begins with prefix; None if none
        came in time."""
        end = time.monotonic() + timeout
        while True:
            line = self.expect_timed("", max(0.0, end - time.monotonic()))
            if line is None:
                return None
            text = line[1].split(" ", 1)[-1]
            if text.startswith(prefix):
                return text

    def wait_for(self, prefix, pattern, timeout):
        """Asks for the report (its command is the prefix's word) again and again until one
        matches; (matched, the last report's text)."""
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            self.send(prefix.strip())
            text = self.event(prefix, 1.0)
            if text is not None:
                last = text[len(prefix):]
                if re.search(pattern, last):
                    return True, last
            time.sleep(0.1)
        return False, last



def seen(process, text, timeout):
    """Whether a line of the process holds the text, waiting up to timeout seconds for it."""
    end = time.monotonic() + timeout
    while True:
        if any(text in line for line in process.transcript()):
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.1)


def cannot_run():
    """Why the lab cannot run here, or None."""
    if os.geteuid() != 0:
        return "the network lab needs root"
    return "; ".join(netlab.missing_tools()) or None


def start_lobby(lab, lobbyd, failures):
    """lobbyd on a public machine "server": (that machine, the process); a failure when it does
    not listen."""
    server = lab.host("server")
    lobby = LineProcess(server, [lobbyd, "--listen", server.address, "--port", str(LOBBY_PORT)], "lobbyd")
    if not seen(lobby, "listening on", 10):
        failures.append("lobbyd did not listen: %s" % lobby.transcript()[-3:])
    return server, lobby


def main():
    why = cannot_run()
    if why:
        print("skipped: " + why)
        return SKIP
    room_player, lobbyd = sys.argv[1], sys.argv[2]
    failures = []
    with netlab.Lab() as lab:
        server, lobby = start_lobby(lab, lobbyd, failures)
        if failures:
            return report(failures, [lobby])
        ann, bob, carol = (RoomPlayer(room_player, lab.host(n), n, server.address) for n in ("ann", "bob", "carol"))
        for player in (ann, bob, carol):
            if player.event("lobby", 15) is None:
                failures.append("%s did not reach the lobby" % player.name)
        if failures:
            return report(failures, [ann, bob, carol, lobby])
        ann.send("create Far 3")
        if ann.event("room-shown", 10) is None:
            failures.append("ann's room window did not open")
            return report(failures, [ann, bob, carol, lobby])
        for member in (bob, carol):
            ok, rooms = member.wait_for("rooms ", r"Far \[", 10)
            if not ok:
                failures.append("%s never listed the room: %s" % (member.name, rooms))
                return report(failures, [ann, bob, carol, lobby])
            member.send("join 0")
            if member.event("room-shown", 10) is None:
                failures.append("%s's room window did not open" % member.name)
                return report(failures, [ann, bob, carol, lobby])
        ok, players = ann.wait_for("players ", r"^ann,bob,carol$", 15)
        if not ok:
            failures.append("the room never held all three at the host: %s" % players)
            return report(failures, [ann, bob, carol, lobby])
        ok, links = ann.wait_for("links ", r"bob=direct, \d+ ms round trip.*carol=direct, \d+ ms round trip", 5)
        if not ok:
            failures.append("before the cut the host did not see both members directly: %s" % links)
        ok, links = carol.wait_for("links ", r"ann=host; direct, \d+ ms round trip", 5)
        if not ok:
            failures.append("carol did not see the host marked and direct: %s" % links)

        with carol.node.cut(ann.node):
            cut_at = time.monotonic()
            ok, links = ann.wait_for("links ", r"carol=not at all", 3.5)
            took = time.monotonic() - cut_at
            if not ok or took > 3.0:
                failures.append("%.1f s after the cut the host's list said %s, not carol \"not at all\"" %
                                (took, links))
            ok, links = ann.wait_for("links ", r"bob=direct, ", 2)
            if not ok:
                failures.append("bob, not cut, stopped being direct at the host: %s" % links)
            ann.send("launch")
            if not seen(ann, "LAUNCH: carol cannot reach the host: no game starts there.", 3):
                failures.append("the host's LAUNCH did not name carol: %s" % ann.all("pane ")[-1:])
            if not seen(bob, "LAUNCH: ", 3):
                failures.append("bob's launch did not arrive: %s" % bob.all("pane ")[-1:])
            named = [line for line in ann.all("pane ") if "cannot reach the host" in line]
            if named and named[-1].count("cannot reach the host") != 1:
                failures.append("the host named the unreachable more than once: %s" % named[-1])
        ok, links = ann.wait_for("links ", r"carol=direct, ", 5)
        if not ok:
            failures.append("after the cut healed carol did not come back direct: %s" % links)
        time.sleep(0.5)
        if seen(carol, "LAUNCH: ", 0):
            failures.append("carol got a late launch after the cut healed: %s" % carol.all("pane ")[-1:])
        return report(failures, [ann, bob, carol, lobby])


def report(failures, processes):
    if not failures:
        print("ok")
        return 0
    for failure in failures:
        print("FAIL: " + failure)
    for process in processes:
        print("--- %s: %s" % (process.name, " | ".join(process.transcript()[-8:])))
    return 1


if __name__ == "__main__":
    sys.exit(main())
