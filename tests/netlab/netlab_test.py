"""The network lab does what its tests rely on: routers that map and filter as home routers
do, a symmetric one, mapping requests answered by the real clients of the mapping libraries,
loss, cuts and delay, and nothing left behind. Run as root; skips otherwise."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
from lines import LineProcess  # noqa: E402

SKIP = 77
PORT = 40000

# A UDP socket on PORT: "send ADDRESS PORT TEXT [COUNT]" sends, "got ADDRESS PORT TEXT" reports.
PROBE = r"""
import socket, sys, threading
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, 33, 1 << 22)  # SO_RCVBUFFORCE
s.bind(("", int(sys.argv[1])))
def receive():
    while True:
        data, (address, port) = s.recvfrom(2048)
        if data.startswith(b"echo"):
            s.sendto(b"re" + data, (address, port))
        print("got %s %d %s" % (address, port, data.decode()), flush=True)
threading.Thread(target=receive, daemon=True).start()
print("ready", flush=True)
for line in sys.stdin:
    _, address, port, text, *count = line.split()
    for i in range(int(count[0]) if count else 1):
        s.sendto(text.encode(), (address, int(port)))
"""

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAIL: " + text, flush=True)


def probe(node):
    p = LineProcess(node, ["/usr/bin/python3", "-c", PROBE, str(PORT)], node.name)
    assert p.expect("ready", 5), "the probe in %s did not start: %s" % (node.name, p.transcript())
    return p


def seen_from(receiver, text, timeout=1.0):
    """(address, port) that text came from at receiver, or None."""
    line = receiver.expect("got ", timeout)
    while line and not line.endswith(" " + text):
        line = receiver.expect("got ", timeout)
    if not line:
        return None
    _, address, port, _ = line.split(" ", 3)
    return address, int(port)


def routers_map_and_filter(lab):
    home1, home2, sym = lab.router("homea"), lab.router("homeb"), lab.router("sym", kind="symmetric")
    alice, carol = lab.host("alice"), lab.host("carol")
    bob, dave, erin = lab.host("bob", behind=home1), lab.host("dave", behind=home2), lab.host("erin", behind=sym)
    p = {n.name: probe(n) for n in (alice, carol, bob, dave, erin)}

    # Unasked packets from outside do not get in, nor do they take the port.
    p["alice"].send("send %s %d unasked" % (home1.address, PORT))
    check(seen_from(p["bob"], "unasked", 0.5) is None, "an unasked packet from the public side reached a home")
    p["bob"].send("send %s %d one" % (alice.address, PORT), "send %s %d two" % (carol.address, PORT))
    check(seen_from(p["alice"], "one") == (home1.address, PORT),
          "a cone router changed the outside port after an unasked packet")
    check(seen_from(p["carol"], "two") == (home1.address, PORT),
          "a cone router gave a second destination another outside port")
    p["alice"].send("send %s %d answer" % (home1.address, PORT))
    check(seen_from(p["bob"], "answer") == (alice.address, PORT), "an answer did not get back into the home")

    # Both ends dialling: the first packet dies at the far router, the second gets through.
    p["bob"].send("send %s %d first" % (home2.address, PORT))
    check(seen_from(p["dave"], "first", 0.5) is None, "the far router let an unasked packet in")
    p["dave"].send("send %s %d second" % (home1.address, PORT))
    check(seen_from(p["bob"], "second") == (home2.address, PORT), "a dial from the far home did not get in")
    p["bob"].send("send %s %d third" % (home2.address, PORT))
    check(seen_from(p["dave"], "third") == (home1.address, PORT), "the hole from both ends did not open")

    # The symmetric router gives each destination its own outside port.
    p["erin"].send("send %s %d x" % (alice.address, PORT), "send %s %d y" % (carol.address, PORT))
    a, c = seen_from(p["alice"], "x"), seen_from(p["carol"], "y")
    check(a and c and a[0] == c[0] == sym.address and a[1] != c[1],
          "the symmetric router kept one outside port for two destinations: %s %s" % (a, c))
    return alice, bob, carol, p


def faults(lab, alice, bob, carol, p):
    for direction, sender, receiver, target in (("in", "carol", "alice", alice), ("out", "alice", "carol", carol)):
        alice.loss(0.1, direction)
        p[sender].send("send %s %d loss%s 1000" % (target.address, PORT, direction))
        time.sleep(1.0)
        got = len([line for line in p[receiver].all("got ") if line.endswith(" loss" + direction)])
        check(840 <= got <= 960, "10 %% loss %s let %d of 1000 packets through" % (direction, got))
        alice.loss(0)

    with alice.cut(carol):
        p["carol"].send("send %s %d during" % (alice.address, PORT))
        check(seen_from(p["alice"], "during", 0.5) is None, "a packet crossed a cut")
    p["carol"].send("send %s %d after" % (alice.address, PORT))
    check(seen_from(p["alice"], "after") is not None, "the link did not come back after the cut")

    # On a public link, and on a home's link (a bridge in the router).
    for node, ms in ((carol, 50), (bob, 30)):
        node.delay(ms)
        rtts = []
        for i in range(5):
            started = time.monotonic()
            p[node.name].send("send %s %d echo%d" % (alice.address, PORT, i))
            if seen_from(p[node.name], "reecho%d" % i, 2.0):
                rtts.append((time.monotonic() - started) * 1000)
        check(len(rtts) == 5 and 2 * ms - 10 <= min(rtts) and max(rtts) < 2 * ms + 200,
              "a %d ms delay each way on %s's link gave round trips of %s ms" % (ms, node.name, [int(r) for r in rtts]))
        node.delay(0)
    started = time.monotonic()
    p["carol"].send("send %s %d echoback" % (alice.address, PORT))
    check(seen_from(p["carol"], "reechoback", 2.0) and time.monotonic() - started < 0.05,
          "the link was not direct again after the delay was taken out")


def mappings(lab):
    home = lab.router("homem", kind="mapping")
    mallory, gina = lab.host("mallory"), lab.host("gina", behind=home)
    p = {n.name: probe(n) for n in (mallory, gina)}
    # -i: the client library calls a router with a private outside address "not connected".
    out = gina.exec(["upnpc", "-i", "-a", gina.address, str(PORT), str(PORT), "UDP"], check=False)
    check(("UDP", PORT, gina.address, PORT) in home.forwards(), "UPnP did not forward the port: " + out[-300:])
    p["mallory"].send("send %s %d mapped" % (home.address, PORT))
    check(seen_from(p["gina"], "mapped") == (mallory.address, PORT), "the forwarded port did not reach the home")
    gina.exec(["upnpc", "-i", "-d", str(PORT), "UDP"], check=False)
    check(home.forwards() == [], "UPnP did not remove the forward")
    out = gina.exec(["natpmpc", "-a", str(PORT + 1), str(PORT + 1), "udp", "60"], check=False)
    check(("UDP", PORT + 1, gina.address, PORT + 1) in home.forwards(), "NAT-PMP did not forward: " + out[-300:])
    gina.exec(["natpmpc", "-a", str(PORT + 1), str(PORT + 1), "udp", "0"], check=False)
    check(home.forwards() == [], "NAT-PMP did not remove the forward")
    check(home.mapping_events()[-1] == "delete UDP %d natpmp" % (PORT + 1), "the double's log: %s" % home.mapping_events())


def namespaces(prefix):
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.startswith(prefix + "-")]


CHILD = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import netlab
lab = netlab.Lab()
lab.host("a", behind=lab.router("r"))
lab.nodes["a"].run(["sleep", "600"])
print(lab.prefix, flush=True)
time.sleep(600)
"""


def nothing_left_behind():
    here = os.path.dirname(os.path.abspath(__file__))
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
        child = subprocess.Popen(["/usr/bin/python3", "-c", CHILD, here], stdout=subprocess.PIPE, text=True)
        prefix = child.stdout.readline().strip()
        check(len(namespaces(prefix)) == 3, "the child lab has %s" % namespaces(prefix))
        child.send_signal(sig)
        child.wait(10)
        if sig == signal.SIGKILL:
            check(namespaces(prefix), "a killed lab left nothing to sweep")
            netlab.sweep()
        check(not namespaces(prefix), "after %s the namespaces %s are left" % (sig.name, namespaces(prefix)))
        check(not os.path.exists(os.path.join("/tmp", "netlab-" + prefix)), "the lab's folder is left")


def main():
    lacks = netlab.missing_tools(delay=True)
    if lacks:
        print("SKIP: the network lab needs: " + "; ".join(lacks))
        return SKIP
    with netlab.Lab() as lab:
        alice, bob, carol, p = routers_map_and_filter(lab)
        faults(lab, alice, bob, carol, p)
        mappings(lab)
        prefix = lab.prefix
    check(not namespaces(prefix), "close() left %s" % namespaces(prefix))
    nothing_left_behind()
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
