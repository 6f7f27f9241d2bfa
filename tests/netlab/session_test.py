"""The session layer across the network lab: homes behind routers, a mapped host, a symmetric
router (also when the host dies), packet loss, a cut between two members, Internet delay. One
case per run:

    session_test.py DPLAY_PEER CASE

Run as root (it builds its own namespaces); skips otherwise."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
from session_peers import PORT, Peer, check_views, code_name, describe, exchange, join_all  # noqa: E402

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


def second_address(lab, program, failures):
    """Peers that bind no address, on machines with two addresses on their link: newcomers that
    ask at either address of the host find the room and get in (the answers leave from the
    address asked), also at an address added later, and at the second address of the member
    that takes the host role over."""
    alice = Peer(program, lab.host("alice"), "alice", bind=False)
    second = alice.node.add_address()
    alice.host("two")
    bob = Peer(program, lab.host("bob"), "bob", bind=False)
    bob_second = bob.node.add_address()
    carol = Peer(program, lab.host("carol"), "carol")
    peers = [alice] + join_all([bob], second, failures) + join_all([carol], alice.node.address, failures)
    check_views(peers, failures)
    exchange(peers, failures, count=5)
    third = alice.node.add_address()
    time.sleep(1.5)  # the host looks for new addresses every second
    dave = Peer(program, lab.host("dave"), "dave")
    peers += join_all([dave], third, failures)
    check_views(peers, failures)
    if failures:
        return
    alice.kill()
    if bob.expect("becamehost", 6) != "becamehost":
        failures.append("bob, whose player is the oldest after alice's, did not take the host role over")
        return
    erin = Peer(program, lab.host("erin"), "erin")
    check_views([bob, carol, dave] + join_all([erin], bob_second, failures), failures)


def symmetric_room(lab, program, failures, helper):
    """A room as players sit: the host behind a mapping router, mallory behind a symmetric one,
    bob (the oldest member, so the next host), carol and dave behind home routers, and, with
    helper, erin on the public side, the only member mallory's router lets it link to besides
    the host. The peers, host first, once all have joined and see each other."""
    router = lab.router("ralice", kind="mapping")
    alice = Peer(program, lab.host("alice", behind=router), "alice")
    alice.host("homes")
    deadline = time.monotonic() + 5
    while not router.forwards() and time.monotonic() < deadline:
        time.sleep(0.1)
    bob = Peer(program, lab.host("bob", behind=lab.router("rbob")), "bob")
    # erin joins before mallory: the newer of a pair dials, and nobody can dial into mallory's home.
    others = [bob] + ([Peer(program, lab.host("erin"), "erin")] if helper else [])
    others.append(Peer(program, lab.host("mallory", behind=lab.router("rmallory", kind="symmetric")), "mallory"))
    others += [Peer(program, lab.host(n, behind=lab.router("r" + n)), n) for n in ("carol", "dave")]
    peers = [alice] + join_all(others, router.address, failures)
    check_views(peers, failures)
    return peers


def after_host_death(peers, failures, staying):
    """Kills the host; staying (names) must stay and see one another, exactly one of them becomes
    host, and its guaranteed message reaches every other one. The others must leave."""
    alice, rest = peers[0], peers[1:]
    alice.kill()
    killed = time.monotonic()
    deadline = killed + 8
    while time.monotonic() < deadline:
        if len([p for p in rest for _ in p.all("becamehost")]) and all(
                p.all("lost") for p in rest if p.name not in staying):
            break
        time.sleep(0.1)
    time.sleep(3.5)  # beyond the join time-out after the claim: whoever is to leave has left
    hosts = [p.name for p in rest for _ in p.all("becamehost")]
    if len(hosts) != 1:
        failures.append("after the host's death %d members became host (%s); exactly one must"
                        % (len(hosts), ", ".join(hosts) or "none"))
    for p in rest:
        left = bool(p.all("lost"))
        if left and p.name in staying:
            failures.append("%s (on %s) lost the room when the host died" % (p.name, describe(p.node)))
        elif not left and p.name not in staying:
            failures.append("%s (on %s) stayed in the room although nobody can reach it" % (p.name, describe(p.node)))
    stayed = [p for p in rest if p.name in staying]
    check_views(stayed, failures)
    if len(hosts) != 1:
        return
    host = next(p for p in rest if p.name == hosts[0])
    host.send("gsend %s launch" % host.name)
    for p in stayed:
        if p is not host and not p.expect("msg %s launch" % host.name, 3):
            failures.append("the new host %s's guaranteed message did not reach %s" % (host.name, p.name))


def symmetric_migration(lab, program, failures):
    """The host's program dies; mallory, behind a symmetric router, can reach neither the new
    host bob nor carol and dave directly, but erin reaches everyone: every member stays, with
    mallory's traffic through erin, bob alone becomes host and his message reaches all four."""
    peers = symmetric_room(lab, program, failures, helper=True)
    if failures:
        return
    after_host_death(peers, failures, {p.name for p in peers[1:]})


def symmetric_alone(lab, program, failures):
    """The same with mallory cut from erin as well, so nobody but the dead host could pass her
    frames on: mallory leaves, the others stay in one room under one new host."""
    peers = symmetric_room(lab, program, failures, helper=True)
    if failures:
        return
    mallory = next(p for p in peers if p.name == "mallory")
    erin = next(p for p in peers if p.name == "erin")
    mallory.node.cut(erin.node)
    time.sleep(2.5)  # beyond the peer time-out: their link is gone, the host still relays
    check_views(peers, failures)
    after_host_death(peers, failures, {p.name for p in peers[1:]} - {"mallory"})
    if mallory.all("lost") and mallory.all("lost") != ["lost nopath"]:
        failures.append("mallory's session ended as %s, not as having no way to the new host" % mallory.all("lost"))


CASES = {
    "routers": behind_routers,
    "mapped_host": mapped_host,
    "mapped_host_upnp": mapped_host_upnp,
    "symmetric_relay": symmetric_relay,
    "loss": lossy_joins,
    "cut": cut_between_members,
    "delay": internet_delay,
    "second_address": second_address,
    "symmetric_migration": symmetric_migration,
    "symmetric_alone": symmetric_alone,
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
