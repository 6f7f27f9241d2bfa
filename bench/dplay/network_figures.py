"""Figures of the session layer across the network lab (run as root):

    bench/dplay/network_figures.py build/default/tests/dplay/dplay_peer [--rounds N]

- join time behind home routers against the flat network (p50, p99, failures): a room of a
  host and one member, the joiner a fresh peer each round;
- round trip of a guaranteed message between a relayed pair (symmetric router against a home
  router) against a direct pair, measured through the peers' pipes, which cost both alike;
  then with the host's link delayed by 20 ms each way, which only the relayed pair crosses;
- migration time behind routers (host killed -> the new host's DPSYS_HOST), flat for reference;
- joins at 10 % loss each way on the joiner's link (successes, p50, p99).
The references are the flat network's figures of the same run."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "netlab"))
import netlab  # noqa: E402
from session_peers import Peer, code_name  # noqa: E402


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def line(label, times_ms, failures, total):
    print("%-44s p50 %7.1f ms  p99 %7.1f ms  %d/%d succeeded%s" % (
        label, percentile(times_ms, 50), percentile(times_ms, 99), total - len(failures), total,
        ("  (%s)" % ", ".join(sorted(set(failures)))) if failures else ""), flush=True)


def joins(program, rounds, routers, loss=0.0):
    with netlab.Lab() as lab:
        make = (lambda name: lab.host(name, behind=lab.router("r" + name))) if routers else lab.host
        alice = Peer(program, lab.host("alice"), "alice")
        alice.host("figures")
        bob = Peer(program, make("bob"), "bob")
        bob.join(alice.node.address)
        joiner = make("jay")
        joiner.loss(loss)
        times, failures = [], []
        for i in range(rounds):
            peer = Peer(program, joiner, "j%d" % i)
            answer, took = peer.join(alice.node.address)
            if answer == "joined":
                times.append(took * 1000)
            else:
                failures.append(code_name(answer) or "no answer")
            peer.quit()
        return times, failures


def round_trips(program, rounds, host_delay_ms=0):
    """Round trips from carol (home router) to bob (public: a direct link) and to mallory
    (symmetric router: relayed by the host alice, whose link may be delayed)."""
    with netlab.Lab() as lab:
        alice = Peer(program, lab.host("alice"), "alice")
        alice.host("figures")
        bob = Peer(program, lab.host("bob"), "bob")
        carol = Peer(program, lab.host("carol", behind=lab.router("rcarol")), "carol")
        mallory = Peer(program, lab.host("mallory", behind=lab.router("rmallory", kind="symmetric")), "mallory")
        joined = {p.name: p.join(alice.node.address)[0] for p in (bob, carol, mallory)}
        if joined["carol"] != "joined" or joined["bob"] != "joined":
            return None, ", ".join("%s %s" % (n, code_name(a)) for n, a in joined.items())
        alice.node.delay(host_delay_ms)
        time.sleep(1)
        others = [bob] + ([mallory] if joined["mallory"] == "joined" else [])
        result = {"bob": [], "mallory": [], "why": None if len(others) == 2 else "mallory %s" % code_name(
            joined["mallory"])}
        for i in range(rounds):
            sent = time.monotonic()
            carol.send("gsend ping %d" % i)
            for other in others:
                if other.expect("msg ping %d" % i, 3):
                    other.send("gsend pong-%s %d" % (other.name, i))
            for other in others:
                answer = carol.expect_timed("msg pong-%s %d" % (other.name, i), 3)
                if answer:
                    result[other.name].append((answer[0] - sent) * 1000)
        return result, None


def migration(program, rounds, routers):
    times, failures = [], []
    for _ in range(rounds):
        with netlab.Lab() as lab:
            make = (lambda name: lab.host(name, behind=lab.router("r" + name))) if routers else lab.host
            alice = Peer(program, lab.host("alice"), "alice")
            alice.host("figures")
            members = [Peer(program, make(n), n) for n in ("bob", "carol", "dave")]
            answers = [m.join(alice.node.address)[0] for m in members]
            if any(a != "joined" for a in answers):
                failures.append("joins failed")
                continue
            killed = time.monotonic()
            alice.kill()
            first = None
            for m in members:
                became = m.expect_timed("becamehost", 6 if first is None else 0.5)
                if became and first is None:
                    first = became[0]
            if first is None:
                failures.append("no new host")
            else:
                times.append((first - killed) * 1000)
    return times, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("peer", help="the dplay_peer program")
    parser.add_argument("--rounds", type=int, default=30)
    options = parser.parse_args()
    lacks = netlab.missing_tools()
    if lacks:
        print("cannot measure: " + "; ".join(lacks))
        return 1
    n = options.rounds
    flat = joins(options.peer, n, routers=False)
    line("join, flat network", *flat, n)
    line("join, everyone behind home routers", *joins(options.peer, n, routers=True), n)
    line("join, 10 % loss each way on the joiner's link", *joins(options.peer, n, routers=False, loss=0.10), n)
    for host_delay in (0, 20):
        trips, why = round_trips(options.peer, n, host_delay)
        where = "host's link +%d ms each way" % host_delay if host_delay else "no delay"
        if trips is None:
            print("round trip (%s): not measured (%s)" % (where, why))
            continue
        direct, relayed = trips["bob"], trips["mallory"]
        print("round trip, direct pair, %-30s p50 %7.2f ms  (%d/%d answered)" % (
            where, percentile(direct, 50), len(direct), n))
        if trips["why"]:
            print("round trip, relayed pair: not measured (%s)" % trips["why"])
        else:
            print("round trip, relayed pair, %-29s p50 %7.2f ms  (%d/%d answered)  relayed/direct %.2f"
                  % (where, percentile(relayed, 50), len(relayed), n, percentile(relayed, 50) / percentile(direct, 50)))
    m = max(3, n // 6)
    line("migration (host killed -> DPSYS_HOST), flat", *migration(options.peer, m, routers=False), m)
    line("migration, members behind home routers", *migration(options.peer, m, routers=True), m)
    return 0


if __name__ == "__main__":
    sys.exit(main())
