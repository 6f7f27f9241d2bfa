"""Session peers (the dplay_peer program) on the lab's machines, and the steps the network
cases and figures share: host, join, the views of the room, guaranteed data between all pairs."""
import time

from lines import LineProcess

PORT = 47624  # the well-known session port: every machine of a lab has its own

# Result codes a join or enumeration can end with, for readable failures.
CODES = {
    "00000000": "DP_OK",
    "887700F0": "DPERR_TIMEOUT",
    "887700DC": "DPERR_NOSESSIONS",
    "88770136": "DPERR_SESSIONLOST",
    "8877014A": "DPERR_NONEWPLAYERS",
    "88770154": "DPERR_INVALIDPASSWORD",
    "80004005": "DPERR_GENERIC",
    "8877015E": "DPERR_CONNECTING",
    "887700AA": "DPERR_NOCONNECTION",
}


def code_name(line):
    """"joinfailed 887700F0" -> "joinfailed DPERR_TIMEOUT"."""
    head, _, code = (line or "").partition(" ")
    return "%s %s" % (head, CODES.get(code, code)) if code else head


class Peer(LineProcess):
    def __init__(self, program, node, name, port=PORT):
        # Settings of its own: nothing of the machine's user decides the test.
        config = "%s/config-%s" % (node.lab.folder, name)
        super().__init__(node, [program, "--bind", node.address, "--port", str(port)], name,
                         env={"XDG_CONFIG_HOME": config, "XDG_CONFIG_DIRS": config})

    def host(self, room, option=""):
        self.send("host %s %s %s" % (room, self.name, option))
        line = self.expect("host", 5)
        if line != "hosted":
            raise AssertionError("%s could not host %s: %s" % (self.name, room, line or "no answer"))

    def join(self, address, timeout=10.0):
        """(the join's answer, seconds it took): "joined", "joinfailed ..." or None."""
        started = time.monotonic()
        self.send("join %s %s" % (address, self.name))
        answer = self.expect_timed("join", timeout)
        if not answer:
            return None, time.monotonic() - started
        return answer[1], answer[0] - started

    def players(self):
        self.send("players")
        line = self.expect("players", 4)
        return line.split(" ", 1)[1].split(",") if line and line.startswith("players ") else [line]

    def quit(self):
        self.send("quit")
        self.expect("bye", 3)
        self.kill()


def join_all(peers, address, failures):
    """Each peer joins in turn; failures gets a line per peer that did not. The peers that
    joined."""
    joined = []
    for peer in peers:
        answer, took = peer.join(address)
        if answer == "joined":
            joined.append(peer)
        else:
            failures.append("%s (on %s) did not join the room at %s: %s after %.1f s"
                            % (peer.name, describe(peer.node), address, code_name(answer) or "no answer", took))
    return joined


def describe(node):
    router = getattr(node, "router", None)
    return "the public side" if router is None else "a %s router" % router.kind


def check_views(peers, failures, expected=None, within=3.0):
    """Every peer lists the same players (the peers' own names, or expected) within the given
    seconds: news of a player takes a one-way trip to reach each of the others."""
    want = sorted(expected) if expected is not None else sorted(p.name for p in peers)
    end = time.monotonic() + within
    while True:
        views = {p.name: sorted(p.players()) for p in peers}
        wrong = {name: view for name, view in views.items() if view != want}
        if not wrong or time.monotonic() > end:
            break
        time.sleep(0.1)
    if wrong:
        failures.append("the room's views differ: expected %s everywhere, but %s" % (
            ",".join(want), "; ".join("%s sees %s" % (n, code_name(",".join(map(str, v)))) for n, v in sorted(wrong.items()))))


def exchange(peers, failures, count=20, timeout=8.0):
    """Every peer sends count numbered guaranteed messages to all; every other peer must get
    each sender's messages once, all of them, in order."""
    for p in peers:
        p.send(*("gsend %s %d" % (p.name, i) for i in range(count)))
    end = time.monotonic() + timeout
    pending = {(r.name, s.name) for r in peers for s in peers if r is not s}
    while pending and time.monotonic() < end:
        for r in peers:
            for s in peers:
                if (r.name, s.name) in pending and len(r.all("msg %s " % s.name)) >= count:
                    pending.discard((r.name, s.name))
        time.sleep(0.05)
    for r in peers:
        wrong = []
        for s in peers:
            got = [int(line.split()[2]) for line in r.all("msg %s " % s.name)] if r is not s else None
            if r is not s and got != list(range(count)):
                wrong.append("from %s %s" % (s.name, summary(got)))
        if wrong:
            failures.append("%s should get guaranteed messages 0..%d in order from each peer, but got %s"
                            % (r.name, count - 1, ", ".join(wrong)))


def summary(numbers):
    if not numbers:
        return "nothing"
    if numbers == list(range(numbers[0], numbers[0] + len(numbers))):
        return "%d..%d" % (numbers[0], numbers[-1])
    return ",".join(map(str, numbers))
