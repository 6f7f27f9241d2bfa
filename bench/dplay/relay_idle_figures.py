"""The round trip of a 64-byte guaranteed message through the relay server after a quiet spell,
against a direct link after the same spell (run as root):

    bench/dplay/relay_idle_figures.py build/default/tests/dplay/dplay_peer [--rounds N] [--idle S]

The room of tests/netlab/turn_session_test.py: carol behind a home router reaches mallory (behind
a router that gives every destination a new port, with [turn] settings) only through mallory's
relayed address, so every datagram between them passes mallory's stand-in, and dave (behind a
home router) directly. Each round waits --idle seconds (long past the network thread's longest
sleep), then times one round trip carol-mallory and one carol-dave, in alternating order; the
same two back to back for reference. Measured through the peers' pipes, which cost both alike."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "netlab"))
import netlab  # noqa: E402
import turn_session_test  # noqa: E402
from network_figures import percentile  # noqa: E402


def line(label, trips, rounds):
    print("%-36s p50 %6.2f ms  p90 %6.2f ms  (%d/%d)" % (label, percentile(trips, 50), percentile(trips, 90),
                                                          len(trips), rounds), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--idle", type=float, default=1.0)
    args = parser.parse_args()
    failures = []
    with netlab.Lab() as lab:
        room = turn_session_test.relayed_room(lab, args.program, True, failures)
        if room is None:
            print("\n".join(failures))
            return 1
        _, _, carol, dave, mallory = room
        figures = {}
        for idle in (args.idle, 0):
            relayed, direct = [], []
            for i in range(args.rounds):
                time.sleep(idle)
                pairs = [(mallory, relayed, "turn"), (dave, direct, "direct")]
                for echo, trips, tag in pairs if i % 2 == 0 else reversed(pairs):
                    trip = turn_session_test.round_trip(carol, echo, "%s%d" % (tag, idle * 10), i)
                    if trip is not None:
                        trips.append(trip)
            figures[idle] = (relayed, direct)
        for idle, (relayed, direct) in figures.items():
            when = "after %.1f s idle" % idle if idle else "back to back"
            line("through the relay, %s" % when, relayed, args.rounds)
            line("direct, %s" % when, direct, args.rounds)
            print("  ratio relayed/direct (p50): %.2f" % (percentile(relayed, 50) / percentile(direct, 50)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
