"""A room across the network lab whose host dies, with the relay server of last resort: the host
behind a router that maps its port, mallory behind a router that gives every destination a new
port and with [turn] settings naming coturn on the public side, bob, carol and dave behind home
routers. Once the host dies every member stays, exactly one becomes host, and its guaranteed
message reaches the four others. Prints the round trip of a 64-byte guaranteed message through
the relay (carol and mallory) and directly (carol and dave), and the times from the host's death
to the new host and to the new host's message at the last member.

    turn_session_test.py DPLAY_PEER [--no-turn]

With --no-turn mallory gets no [turn] settings (the layer as it was: mallory leaves). Run as root
(it builds its own namespaces); skips otherwise."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
import turn_lab  # noqa: E402
from session_peers import Peer, check_views, join_all  # noqa: E402

SKIP = 77
TRIPS = 30
# Long enough for the allocation and the links through it to come up after mallory's join.
SETTLE_S = 3.0


def settings(lab, name, text):
    folder = os.path.join(lab.folder, "config-%s" % name, "Corvelle")
    os.makedirs(folder, exist_ok=True)
    with open(os.open(os.path.join(folder, "dplay.conf"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        out.write(text)


def round_trip(sender, echo, tag, i):
    """The round trip (ms) of a 64-byte guaranteed message from sender to every player, answered
    by echo; None when it did not come back."""
    text = ("%s %d " % (tag, i)).ljust(63, "x")  # 63 characters and the terminating zero
    sent = time.monotonic()
    sender.send("gsend " + text)
    if not echo.expect("msg " + text, 3):
        return None
    echo.send("gsend " + text.replace(tag, tag + "-back", 1)[:63])
    answer = sender.expect_timed("msg " + text.replace(tag, tag + "-back", 1)[:63], 3)
    return (answer[0] - sent) * 1000 if answer else None


def round_trips(sender, echo, tag):
    """TRIPS round trips back to back (ms), those that came back."""
    return [t for t in (round_trip(sender, echo, tag, i) for i in range(TRIPS)) if t is not None]


def summary(trips):
    if not trips:
        return "none answered"
    return "median %.2f ms, p90 %.2f ms (%d/%d)" % (statistics.median(trips), sorted(trips)[len(trips) * 9 // 10],
                                                   len(trips), TRIPS)


def relayed_room(lab, program, with_turn, failures):
    """The room, settled: alice, bob, carol, dave, mallory (None on failures)."""
    relay = lab.host("relay")
    turn = turn_lab.Coturn(relay, os.path.join(lab.folder, "coturn"))
    router = lab.router("ralice", kind="mapping")
    alice = Peer(program, lab.host("alice", behind=router), "alice")
    alice.host("relayed")
    if with_turn:
        settings(lab, "mallory", turn.settings_for("mallory"))
    others = [Peer(program, lab.host(n, behind=lab.router("r" + n)), n) for n in ("bob", "carol", "dave")]
    mallory = Peer(program, lab.host("mallory", behind=lab.router("rmallory", kind="symmetric")), "mallory")
    members = join_all(others + [mallory], router.address, failures)
    if failures:
        return None
    check_views([alice] + members, failures)
    time.sleep(SETTLE_S)
    return [alice] + members


def run(lab, program, with_turn, failures):
    room = relayed_room(lab, program, with_turn, failures)
    if room is None:
        return
    alice, bob, carol, dave, mallory = room
    members = room[1:]
    if with_turn:
        print("64-byte guaranteed round trip carol-mallory (through the relay): %s"
              % summary(round_trips(carol, mallory, "turn")), flush=True)
        print("64-byte guaranteed round trip carol-dave (direct): %s" % summary(round_trips(carol, dave, "direct")),
              flush=True)

    killed = time.monotonic()
    alice.kill()
    became = bob.expect_timed("becamehost", 8)
    if not became:
        failures.append("bob, the oldest member, did not take the host role over")
        return
    bob.send("gsend launch")
    arrived = [m.expect_timed("msg launch", 5) for m in (carol, dave, mallory)]
    time.sleep(0.5)
    hosts = [p.name for p in members for _ in p.all("becamehost")]
    if hosts != ["bob"]:
        failures.append("after the host's death %s became host; exactly bob must" % (", ".join(hosts) or "nobody"))
    for m, got in zip((carol, dave, mallory), arrived):
        if m.all("lost"):
            failures.append("%s left the room after the host's death" % m.name)
        elif not got:
            failures.append("the new host's guaranteed message did not reach %s" % m.name)
    if not failures:
        print("host's death -> new host: %.0f ms; -> its message at the last member: %.0f ms"
              % ((became[0] - killed) * 1000, (max(a[0] for a in arrived) - killed) * 1000), flush=True)
        check_views(members, failures)


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--no-turn"):
        print("usage: turn_session_test.py DPLAY_PEER [--no-turn]")
        return 2
    lacks = netlab.missing_tools() + turn_lab.missing()
    if lacks:
        print("SKIP: " + "; ".join(lacks))
        return SKIP
    print(__doc__.strip().split("\n\n")[0])
    failures = []
    with netlab.Lab() as lab:
        started = time.monotonic()
        try:
            run(lab, sys.argv[1], len(sys.argv) == 2, failures)
        except AssertionError as error:
            failures.append(str(error))
        print("(%.1f s)" % (time.monotonic() - started))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
