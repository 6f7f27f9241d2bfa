"""The relay of last resort across the network lab: coturn on the public side with the shipped
example configuration (turn_lab.py), a member behind a router that gives every destination a new
port, a peer behind an ordinary home router. The member allocates with a time-limited user name,
the peer reaches it only through the relayed address, and datagrams come back the same way; a
permission for the relay server's own address is refused, and a stranger on the public side
gets nothing through. Prints the round trip through the relay on the lab's links.

    turn_lab_test.py TURN_PROBE

Run as root (it builds its own namespaces); skips otherwise."""
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
import turn_lab  # noqa: E402
from lines import LineProcess  # noqa: E402

SKIP = 77
PEER_PORT = 40000
TRIPS = 50

# The peer: sends numbered pings to the relayed address from one socket until its echoes have
# come back, and prints each round trip; sends a stranger's datagrams first when asked.
PEER = r"""
import socket, sys, time
relayed = (sys.argv[1], int(sys.argv[2]))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[3], int(sys.argv[4])))
s.settimeout(0.2)
trips, n, deadline = [], 0, time.monotonic() + 20
while len(trips) < int(sys.argv[5]) and time.monotonic() < deadline:
    sent = time.monotonic()
    s.sendto(b"ping %d" % n, relayed)
    try:
        data, sender = s.recvfrom(2048)
    except socket.timeout:
        continue
    if data == b"ping %d" % n and sender == relayed:
        trips.append((time.monotonic() - sent) * 1e6)
        print("trip %d" % trips[-1], flush=True)
    n += 1
print("done %d" % len(trips), flush=True)
"""

STRANGER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for n in range(20):
    s.sendto(b"stranger", (sys.argv[1], int(sys.argv[2])))
print("sent", flush=True)
"""


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def main():
    probe = sys.argv[1]
    lacks = netlab.missing_tools() + turn_lab.missing()
    if lacks:
        print("skipped: " + "; ".join(lacks))
        return SKIP
    with netlab.Lab() as lab:
        public = lab.host("relay")
        member = lab.host("member", behind=lab.router("hotspot", kind="symmetric"))
        peer = lab.host("peer", behind=lab.router("home"))
        stranger = lab.host("stranger")
        turn = turn_lab.Coturn(public, os.path.join(lab.folder, "coturn"))
        user, password = turn.credentials("member")

        relay = LineProcess(member, [probe, "%s:%d" % (turn.address, turn.port), user, password,
                                     peer.public_address, "25", turn.address], "probe")
        allocated = relay.expect("allocated ", 10)
        if allocated is None:
            fail("no allocation: %s / %s" % (relay.lines, turn.log()))
        relayed, mapped = allocated.split()[1:3]
        relayed_ip, relayed_port = relayed.rsplit(":", 1)
        if relayed_ip != turn.address:
            fail("relayed at %s, not on the server's address %s" % (relayed, turn.address))
        if mapped.rsplit(":", 1)[0] != member.public_address:
            fail("the member is seen at %s, not at its router %s" % (mapped, member.public_address))
        refused = relay.expect("permission refused ", 5)
        if refused != "permission refused 403":
            fail("a permission for the server's own address: %r" % refused)

        # A stranger's datagrams to the relayed address go nowhere: the member hears the peer first.
        strange = stranger.exec(["python3", "-c", STRANGER, relayed_ip, relayed_port])
        if "sent" not in strange:
            fail("the stranger did not send")
        pinging = LineProcess(peer, ["python3", "-c", PEER, relayed_ip, relayed_port, peer.address,
                                     str(PEER_PORT), str(TRIPS)], "peer")
        heard = relay.expect("heard ", 10)
        if heard is None or heard.split()[1].rsplit(":", 1)[0] != peer.public_address:
            fail("the member heard %r, not the peer's router %s" % (heard, peer.public_address))
        done = pinging.expect("done ", 25)
        if done != "done %d" % TRIPS:
            fail("the peer's pings came back %r of %d: %s" % (done, TRIPS, pinging.lines))
        trips = [float(line.split()[1]) for _, line in pinging.lines if line.startswith("trip ")]
        print("round trip through the relay on the lab's links: median %.0f us, p90 %.0f us (%d trips)"
              % (statistics.median(trips), sorted(trips)[len(trips) * 9 // 10], len(trips)), flush=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
