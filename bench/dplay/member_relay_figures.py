"""Figures of the relay through a member, across the network lab (run as root):

    bench/dplay/member_relay_figures.py build/default/tests/dplay/dplay_peer [--rounds N]

The room of the lab case symmetric_migration (host behind a mapping router, bob, carol, dave
behind home routers, mallory behind a symmetric one, erin on the public side). After the host's
death:
- round trip of a 64-byte guaranteed message from bob, the new host, to carol (a direct link)
  and to mallory (through erin), measured through the peers' pipes, which cost both alike;
- from the host's death to each member's first guaranteed message from the new host (bob
  sends one every 20 ms from the moment he takes the role): the last member's new link or
  relay, p50 over the rounds."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "netlab"))
import netlab  # noqa: E402
import session_test  # noqa: E402
from network_figures import percentile  # noqa: E402


def one_room(program, trips):
    """(seconds from the host's death to each member's first message from bob, or None; round
    trips to carol and mallory in ms)."""
    failures = []
    with netlab.Lab() as lab:
        peers = session_test.symmetric_room(lab, program, failures, helper=True)
        if failures:
            return None, failures
        alice, rest = peers[0], peers[1:]
        bob = rest[0]
        killed = time.monotonic()
        alice.kill()
        if not bob.expect("becamehost", 8):
            return None, ["bob did not become host"]
        arrived = {}
        sent = 0
        while len(arrived) < len(rest) - 1 and time.monotonic() < killed + 8:
            bob.send("gsend bob tick %d" % sent)
            sent += 1
            time.sleep(0.02)
            for p in rest[1:]:
                if p.name not in arrived:
                    got = p.expect_timed("msg bob tick", 0)
                    if got:
                        arrived[p.name] = got[0] - killed
        if len(arrived) < len(rest) - 1:
            return None, ["not every member heard the new host: %s" % sorted(arrived)]
        time.sleep(0.5)
        result = {"carol": [], "mallory": []}
        pad = "x" * 44  # with "ping NNN " and the name: a 64-byte message with its type word
        for i in range(trips):
            started = time.monotonic()
            bob.send("gsend bob ping %d %s" % (i, pad))
            for name in result:
                p = next(q for q in rest if q.name == name)
                if p.expect("msg bob ping %d " % i, 3):
                    p.send("gsend %s pong %d %s" % (name, i, pad))
            for name in result:
                answer = bob.expect_timed("msg %s pong %d " % (name, i), 3)
                if answer:
                    result[name].append((answer[0] - started) * 1000)
        return (max(arrived.values()), result), []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("peer", help="the dplay_peer program")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--trips", type=int, default=100)
    options = parser.parse_args()
    lacks = netlab.missing_tools()
    if lacks:
        print("cannot measure: " + "; ".join(lacks))
        return 1
    lasts, direct, relayed, failures = [], [], [], []
    for _ in range(options.rounds):
        outcome, why = one_room(options.peer, options.trips)
        if outcome is None:
            failures += why
            continue
        last, trips = outcome
        lasts.append(last * 1000)
        direct += trips["carol"]
        relayed += trips["mallory"]
    print("host's death -> last member's first message from the new host  p50 %7.1f ms  max %7.1f ms  (%d/%d rounds)%s"
          % (percentile(lasts, 50), max(lasts) if lasts else float("nan"), len(lasts), options.rounds,
             ("  (%s)" % "; ".join(failures)) if failures else ""))
    print("64-byte guaranteed round trip, direct (bob-carol)           p50 %7.2f ms  p99 %7.2f ms  (%d)"
          % (percentile(direct, 50), percentile(direct, 99), len(direct)))
    print("64-byte guaranteed round trip, through erin (bob-mallory)   p50 %7.2f ms  p99 %7.2f ms  (%d)  ratio %.2f"
          % (percentile(relayed, 50), percentile(relayed, 99), len(relayed),
             percentile(relayed, 50) / percentile(direct, 50) if direct and relayed else float("nan")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
