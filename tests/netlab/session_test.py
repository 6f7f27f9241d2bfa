"""The session layer across the network lab: homes behind routers, a mapped host, a symmetric
router, packet loss, a cut between two members, Internet delay. One case per run:

    session_test.py DPLAY_PEER CASE

Run as root (it builds its own namespaces); skips otherwise."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
from session_peers import PORT, Peer, check_views, code_name, exchange, join_all  # noqa: E402

SKIP = 77


def behind_routers(lab, program, failures):
    """Five peers, each behind its own home router but the host: all join, all pairs exchange
    guaranteed data in order."""
    alice = Peer(program, lab.host("alice"), "alice")
    alice.host("homes")
    others = [Peer(program, lab.host(n, behind=lab.router("r" + n)), n) for n in ("bob", "carol", "dave", "erin")]
    # Views and data between those who got in; the others have failed already.
    peers = [alice] + join_all(others, alice.node.address, failures)
    check_views(peers, failures)
    exchange(peers, failures)


def mapped_host(lab, program, failures):
    """The host behind a router that offers a port mapping (UPnP-IGD and NAT-PMP): the
    mapping is made for the session and removed when it ends; the others, behind their own
    routers, join and talk."""
    behind_mapping_router(lab, program, failures, ("upnp", "natpmp"))


def mapped_host_upnp(lab, program, failures):
    """The same behind a router that offers UPnP-IGD only."""
    behind_mapping_router(lab, program, failures, ("upnp",))


def behind_mapping_router(lab, program, failures, offers):
    router = lab.router("ralice", kind="mapping", offers=offers)
    alice = Peer(program, lab.host("alice", behind=router), "alice")
    alice.host("mapped")
    forward = ("UDP", PORT, alice.node.address, PORT)
    deadline = time.monotonic() + 5
    while forward not in router.forwards() and time.monotonic() < deadline:
        time.sleep(0.1)
    if forward not in router.forwards():
        hint = ""
        if router.mapping_events() == ["external upnp"]:
            hint = (" (the lab's outside addresses are private, so libminiupnpc's UPNP_GetValidIGD answers 2"
                    " for this router although it says Connected)")
        failures.append("the host did not map its session port at a router offering %s (forwards: %s; asked: %s)%s"
                        % (" and ".join(offers), router.forwards(), ", ".join(router.mapping_events()) or "nothing",
                           hint))
    others = [Peer(program, lab.host(n, behind=lab.router("r" + n)), n) for n in ("bob", "carol", "dave", "erin")]
    peers = [alice] + join_all(others, router.address, failures)
    check_views(peers, failures)
    exchange(peers, failures)
    alice.quit()
    deadline = time.monotonic() + 3
    while forward in router.forwards() and time.monotonic() < deadline:
        time.sleep(0.1)
    if forward in router.forwards():
        failures.append("the host's port mapping outlived its session: %s" % router.forwards())


def symmetric_relay(lab, program, failures):
    """A peer behind a symmetric router, whom a member behind a home router cannot reach
    directly, still exchanges data with everyone (through the host)."""
    alice = Peer(program, lab.host("alice"), "alice")
    alice.host("relay")
    others = [Peer(program, lab.host("bob"), "bob"),
              Peer(program, lab.host("carol", behind=lab.router("rcarol")), "carol"),
              Peer(program, lab.host("mallory", behind=lab.router("rmallory", kind="symmetric")), "mallory")]
    peers = [alice] + join_all(others, alice.node.address, failures)
    check_views(peers, failures)
    exchange(peers, failures)


def lossy_joins(lab, program, failures):
    """At 10 % loss each way on the joiner's link, twelve joins out of twelve succeed, each
    within the join time-out, and the room hears of each."""
    alice = Peer(program, lab.host("alice"), "alice")
    alice.host("lossy")
    bob = Peer(program, lab.host("bob"), "bob")
    join_all([bob], alice.node.address, failures)
    joiner = lab.host("jay")
    joiner.loss(0.10)
    for i in range(12):
        name = "j%d" % i
        peer = Peer(program, joiner, name)
        answer, took = peer.join(alice.node.address)
        if answer != "joined":
            failures.append("join %d of 12 at 10 %% loss: %s after %.1f s" % (i + 1, code_name(answer) or "no answer", took))
        else:
            for member in (alice, bob):
                if not member.expect("create " + name, 4):
                    failures.append("join %d of 12 at 10 %% loss: %s never heard of %s" % (i + 1, member.name, name))
        peer.quit()


def cut_between_members(lab, program, failures):
    """A 1.5 s cut between two members, both still reaching the host: afterwards one view of
    the room and the link between them works; the host's death then makes exactly one host."""
    alice = Peer(program, lab.host("alice"), "alice")
    alice.host("cut")
    bob, carol = Peer(program, lab.host("bob"), "bob"), Peer(program, lab.host("carol"), "carol")
    join_all([bob, carol], alice.node.address, failures)
    if failures:
        return
    with bob.node.cut(carol.node):
        time.sleep(1.5)
    time.sleep(4)  # beyond the peer time-out: whatever the cut broke has broken by now
    check_views([alice, bob, carol], failures)
    exchange([bob, carol], failures, count=5)
    alice.kill()
    time.sleep(5)
    hosts = [p.name for p in (bob, carol) for _ in p.all("becamehost")]
    if len(hosts) != 1:
        failures.append("after the host's death %d members became host (%s); exactly one must"
                        % (len(hosts), ", ".join(hosts) or "none"))
    check_views([bob, carol], failures)


def internet_delay(lab, program, failures):
    """200 ms round trips to the host (100 ± 10 ms each way on the others' links): enumeration
    finds the room and joins succeed."""
    alice = Peer(program, lab.host("alice"), "alice")
    alice.host("far")
    bob, carol = Peer(program, lab.host("bob"), "bob"), Peer(program, lab.host("carol"), "carol")
    for peer in (bob, carol):
        peer.node.delay(100, 10)
    bob.send("enum " + alice.node.address)
    session = bob.expect("session ", 3)
    done = bob.expect("enumdone", 3)
    if session != "session far" or done != "enumdone 00000000":
        failures.append("enumeration over a 200 ms round trip: %s, then %s" % (session or "no session found",
                                                                               code_name(done) or "no end"))
    peers = [alice] + join_all([bob, carol], alice.node.address, failures)
    check_views(peers, failures)
    exchange(peers, failures, count=5)


CASES = {
    "routers": behind_routers,
    "mapped_host": mapped_host,
    "mapped_host_upnp": mapped_host_upnp,
    "symmetric_relay": symmetric_relay,
    "loss": lossy_joins,
    "cut": cut_between_members,
    "delay": internet_delay,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print("usage: session_test.py DPLAY_PEER {%s}" % "|".join(CASES))
        return 2
    program, case = sys.argv[1], CASES[sys.argv[2]]
    lacks = netlab.missing_tools(delay=case is internet_delay)
    if lacks:
        print("SKIP: the network cases need: " + "; ".join(lacks))
        return SKIP
    print(case.__doc__.strip())
    failures = []
    with netlab.Lab() as lab:
        started = time.monotonic()
        try:
            case(lab, program, failures)
        except AssertionError as error:
            failures.append(str(error))
        print("(%.1f s)" % (time.monotonic() - started))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
