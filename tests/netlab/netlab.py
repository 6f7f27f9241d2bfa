"""A small internet in network namespaces, for tests that need machines behind home routers,
lossy or slow links and short outages. Needs root, iproute2, iptables and nftables; delay needs vde_switch
and wirefilter. Python 3 standard library only.

    with netlab.Lab() as lab:
        home = lab.router("home")                 # endpoint-independent NAT + firewall
        alice = lab.host("alice")                 # on the public side
        bob = lab.host("bob", behind=home)
        peer = bob.run(["program", "--bind", bob.address], stdout=subprocess.PIPE)
        bob.loss(0.1)                             # 10 % each way on bob's link
        with bob.cut(alice): time.sleep(1.5)      # nothing between them for 1.5 s

Every namespace is named after the run's prefix ("nl<pid>_<n>-"), every address is private
and lives only inside those namespaces, and close() (also on an exception, or a signal that would
end the process: SIGINT, SIGTERM, SIGHUP, and SIGQUIT and the like where the driver has no handler
of its own; more of them while it cleans up wait until it is done) ends every process in them
and removes them; sweep() removes what runs that were killed outright left behind, also while
such a run is a zombie its parent has not reaped. Every lab sweeps when it starts."""
import atexit
import ipaddress
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PUBLIC_NETWORK = ipaddress.ip_network("10.0.0.0/24")  # the "internet" between the homes
# Signals that end a process unless handled: a lab takes these over where nothing else has (the
# first three always), so that a stop removes what it made.
_ALWAYS_STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
_DEFAULT_STOPS = (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGXFSZ,
                  signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR)
ROUTER_DOUBLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "router_double.py")
_NAME = re.compile(r"^nl(\d+)_\d+-")
_TEMP_NAME = re.compile(r"^netlab-nl(\d+)_\d+$")
_labs = 0


class LabError(Exception):
    pass


def _run(argv, check=True, input=None):
    result = subprocess.run(argv, input=input, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise LabError("%s: %s" % (" ".join(argv), (result.stderr or result.stdout).strip()))
    return result.stdout


def missing_tools(delay=False):
    """What this machine lacks for a lab (empty when a lab can be built): a text per lack."""
    lacks = []
    if os.geteuid() != 0:
        lacks.append("not root (network namespaces need it)")
    tools = ["ip", "iptables", "iptables-restore", "nft"] + (["vde_switch", "wirefilter"] if delay else [])
    lacks += ["%s is not installed" % tool for tool in tools if not shutil.which(tool)]
    return lacks


def _alive(pid):
    """Whether the process runs: a zombie (killed, its parent yet to reap it) does not."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False
    except (OSError, IndexError):
        return True  # there, but not ours to read: kept


def _namespace_pids(ns):
    out = _run(["ip", "netns", "pids", ns], check=False)
    return [int(p) for p in out.split() if p.isdigit()]


def _remove_namespace(ns):
    # A namespace lives on while a process is inside it, so its processes go first.
    for _ in range(20):
        pids = _namespace_pids(ns)
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
    _run(["ip", "netns", "del", ns], check=False)


def sweep():
    """Removes the namespaces and folders of labs whose process is gone (killed runs).
    Returns the names removed."""
    removed = []
    for line in _run(["ip", "netns", "list"], check=False).splitlines():
        ns = line.split()[0] if line.split() else ""
        match = _NAME.match(ns)
        if match and not _alive(int(match.group(1))):
            _remove_namespace(ns)
            removed.append(ns)
    temp = tempfile.gettempdir()
    for entry in os.listdir(temp):
        match = _TEMP_NAME.match(entry)
        if match and not _alive(int(match.group(1))):
            shutil.rmtree(os.path.join(temp, entry), ignore_errors=True)
            removed.append(entry)
    return removed


class _Segment:
    """One bridge and the addresses on it; members learn each other's link addresses once
    (static ARP), so a busy or delayed link never loses a packet to address resolution."""

    def __init__(self, ns, bridge, network, first_host):
        self.ns = ns
        self.bridge = bridge
        self.network = network
        self.members = []  # (namespace, interface, address, link address)
        self.next_port = 0
        self._addresses = iter(list(network.hosts())[first_host - 1:])

    def next_address(self):
        return str(next(self._addresses))

    def attach(self, lab, ns, address):
        """A veth link from namespace ns (its eth0) into this bridge, with address."""
        port = "p%d" % self.next_port
        self.next_port += 1
        _run(["ip", "-n", self.ns, "link", "add", "name", port, "type", "veth", "peer", "name", "eth0", "netns", ns])
        _run(["ip", "-n", self.ns, "link", "set", port, "master", self.bridge, "up"])
        _run(["ip", "-n", ns, "addr", "add", "%s/%d" % (address, self.network.prefixlen), "dev", "eth0"])
        _run(["ip", "-n", ns, "link", "set", "eth0", "up"])
        mac = lab._link_address(ns, "eth0")
        for other_ns, other_if, other_address, other_mac in self.members:
            _run(["ip", "-n", ns, "neigh", "replace", other_address, "lladdr", other_mac, "dev", "eth0",
                  "nud", "permanent"])
            _run(["ip", "-n", other_ns, "neigh", "replace", address, "lladdr", mac, "dev", other_if, "nud",
                  "permanent"])
        self.members.append((ns, "eth0", address, mac))
        return port


class Node:
    """A namespace with one link (eth0) towards its bridge: a host, or a router's public side."""

    def __init__(self, lab, name, ns, address, segment, port):
        self.lab = lab
        self.name = name
        self.ns = ns
        self.address = address  # its own address, on its link
        self._segment = segment
        self._port = port
        self._delay = None
        self._faults = {}  # key -> [("in" or "out", nft rule)]

    @property
    def public_address(self):
        """Where others on the public side see it."""
        return self.address

    def __repr__(self):
        return "%s(%s, %s)" % (type(self).__name__, self.name, self.address)

    def add_address(self):
        """A second address on this node's link, known to the link's other members; returned."""
        address = self._segment.next_address()
        _run(["ip", "-n", self.ns, "addr", "add", "%s/%d" % (address, self._segment.network.prefixlen), "dev",
              "eth0"])
        mac = self.lab._link_address(self.ns, "eth0")
        for other_ns, other_if, _, _ in self._segment.members:
            if other_ns != self.ns:
                _run(["ip", "-n", other_ns, "neigh", "replace", address, "lladdr", mac, "dev", other_if, "nud",
                      "permanent"])
        self._segment.members.append((self.ns, "eth0", address, mac))
        return address

    # Programs

    def command(self, argv):
        """argv as run inside this node (for callers with their own process handling)."""
        return ["ip", "netns", "exec", self.ns] + list(argv)

    def run(self, argv, **popen):
        """Starts argv inside this node (keywords as for subprocess.Popen). The process ends
        with the lab, and with the driver if the driver dies."""
        return self.lab._start(self.command(argv), **popen)

    def exec(self, argv, check=True):
        """Runs argv inside this node to its end; its standard output."""
        return _run(self.command(argv), check=check)

    # Faults on this node's link, towards everyone or one other node. Packets are dropped where
    # they arrive (on the node's eth0 coming in, on the bridge's port going out), never in the
    # sender's own stack, which would fail the send instead of losing the packet.

    def loss(self, probability, direction="both"):
        """Drops each packet with the given probability: "in", "out" or "both" ways. Replaces
        an earlier loss setting; 0 removes it."""
        rule = "ether type ip numgen random mod 1000000 < %d drop" % round(probability * 1000000)
        rules = [(side, rule) for side in ("in", "out") if probability > 0 and direction in (side, "both")]
        self._set_fault("loss", rules)

    def cut(self, other=None):
        """Cuts this node's link (towards other only, if given) until heal() or, used as a
        context manager, until the block ends."""
        if other is None:
            rules = [("in", "ether type ip drop"), ("out", "ether type ip drop")]
        else:
            addresses = sorted({other.address, other.public_address})
            rules = [("in", "ip saddr %s drop" % a) for a in addresses] + \
                    [("out", "ip daddr %s drop" % a) for a in addresses]
        self._set_fault(("cut", other.name if other else None), rules)
        return _Healing(self, other)

    def heal(self, other=None):
        self._set_fault(("cut", other.name if other else None), [])

    def _set_fault(self, key, rules):
        if rules:
            self._faults[key] = rules
        else:
            self._faults.pop(key, None)
        for side, ns, device in (("in", self.ns, "eth0"), ("out", self._segment.ns, self._port)):
            table = "netlab_" + device
            text = "table netdev %s {\n chain c { type filter hook ingress device %s priority 0; policy accept; }\n}\n" \
                   "flush chain netdev %s c\n" % (table, device, table)
            for fault in self._faults.values():
                text += "".join("add rule netdev %s c %s\n" % (table, rule) for s, rule in fault if s == side)
            _run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=text)

    def delay(self, ms, jitter_ms=0):
        """Delays both directions of this node's link by ms (± jitter_ms), through a hub and a
        wire filter put into the link; 0 takes them out again."""
        self._remove_delay()
        if ms <= 0:
            return
        seg, ns = self._segment, self._segment.ns
        tag = "%s%d" % (self._port, len(self.lab._vde))
        tap_a, tap_b, bridge = "ta" + tag, "tb" + tag, "bd" + tag
        folder = os.path.join(self.lab.folder, "vde-" + tag)
        for tap in (tap_a, tap_b):
            _run(["ip", "-n", ns, "tuntap", "add", tap, "mode", "tap"])
        _run(["ip", "-n", ns, "link", "add", bridge, "type", "bridge"])
        _run(["ip", "-n", ns, "link", "set", self._port, "master", bridge])
        _run(["ip", "-n", ns, "link", "set", tap_a, "master", bridge])
        _run(["ip", "-n", ns, "link", "set", tap_b, "master", seg.bridge])
        for link in (tap_a, tap_b, bridge):
            _run(["ip", "-n", ns, "link", "set", link, "up"])
        pidfile = folder + ".pid"
        log = open(folder + ".log", "wb")
        subprocess.run(["ip", "netns", "exec", ns, "vde_switch", "--daemon", "--hub", "--tap", tap_a, "--sock",
                        folder, "--pidfile", pidfile], stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
        # The wire filter reads commands from its input: it gets a pipe that stays open.
        delay_arg = "%d+%d" % (ms, jitter_ms) if jitter_ms else "%d" % ms
        wire = self.lab._start(["ip", "netns", "exec", ns, "wirefilter", "-v", "%s:tap://%s" % (folder, tap_b),
                                "-d", delay_arg], stdin=subprocess.PIPE, stdout=log, stderr=log)
        log.close()
        self._delay = (tap_a, tap_b, bridge, pidfile, wire)
        self.lab._vde.append(self)
        self._wait_for_path()

    def _wait_for_path(self):
        # The hub and the filter open their taps a moment after they start; a tap has carrier
        # once its program holds it.
        tap_a, tap_b = self._delay[0], self._delay[1]
        end = time.monotonic() + 5
        while time.monotonic() < end:
            if all("LOWER_UP" in _run(["ip", "-n", self._segment.ns, "link", "show", tap]) for tap in (tap_a, tap_b)):
                return
            time.sleep(0.05)
        raise LabError("the delay on %s's link did not start (see %s)" % (self.name, self.lab.folder))

    def _remove_delay(self):
        if not self._delay:
            return
        tap_a, tap_b, bridge, pidfile, wire = self._delay
        self._delay = None
        self.lab._stop(wire)
        try:
            with open(pidfile) as f:
                os.kill(int(f.read().strip()), signal.SIGKILL)
        except (OSError, ValueError):
            pass
        ns = self._segment.ns
        _run(["ip", "-n", ns, "link", "set", self._port, "master", self._segment.bridge], check=False)
        for link in (tap_a, tap_b, bridge):
            _run(["ip", "-n", ns, "link", "del", link], check=False)

    def _restore(self, rules):
        _run(self.command(["iptables-restore", "--noflush"]), input=rules)


class _Healing:
    def __init__(self, node, other):
        self.node, self.other = node, other

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.node.heal(self.other)


class Host(Node):
    """A machine: on the public side, or behind a router (its default gateway)."""

    def __init__(self, lab, name, ns, address, segment, port, router):
        super().__init__(lab, name, ns, address, segment, port)
        self.router = router

    @property
    def public_address(self):
        return self.router.address if self.router else self.address


class Router(Node):
    """A home router: masquerade on its public side (eth0), a bridge "lan" for its homes, and
    a firewall that lets in only answers and forwarded ports.

    kind "cone": the mapping keeps the inside port for every destination, as home routers do;
    "symmetric": a random outside port per destination (MASQUERADE --random-fully);
    "mapping": "cone" plus a router double on the home side that answers UPnP-IGD and NAT-PMP
    mapping requests (or those of offers) and forwards the ports asked for."""

    KINDS = ("cone", "symmetric", "mapping")

    def __init__(self, lab, name, ns, address, segment, port, kind, lan, offers):
        super().__init__(lab, name, ns, address, segment, port)
        self.kind = kind
        self.offers = offers
        self.lan = lan  # the home segment
        self.lan_address = str(next(lan.network.hosts()))
        self.double = None
        self.double_log = os.path.join(lab.folder, "%s-mappings.log" % name)

    def _configure(self):
        self.exec(["sysctl", "-q", "-w", "net.ipv4.ip_forward=1"])
        masquerade = "-A POSTROUTING -o eth0 -j MASQUERADE" + (" --random-fully" if self.kind == "symmetric" else "")
        # The firewall drops unasked packets from outside before the connection table keeps
        # them: otherwise the first one would hold the outside port, and the router would
        # give its own machine's later packets to that sender another port.
        self._restore("""*nat
%s
COMMIT
*filter
:NETLAB_FORWARDS - [0:0]
-A INPUT -i eth0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
-A INPUT -i eth0 -j DROP
-A FORWARD -i eth0 -m conntrack --ctstate ESTABLISHED,RELATED,DNAT -j ACCEPT
-A FORWARD -i eth0 -j DROP
COMMIT
""" % masquerade)
        if self.kind == "mapping":
            log = open(os.path.join(self.lab.folder, "%s-double.log" % self.name), "wb")
            self.double = self.run([sys.executable, "-B", ROUTER_DOUBLE, "--lan", self.lan_address, "--wan",
                                    self.address, "--log", self.double_log, "--offer", ",".join(self.offers)],
                                   stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT)
            log.close()
            self._wait_for_double()

    def _wait_for_double(self):
        end = time.monotonic() + 10
        while not os.path.exists(self.double_log):
            if self.double.poll() is not None or time.monotonic() > end:
                raise LabError("the router double of %s did not start (see %s)" % (self.name, self.lab.folder))
            time.sleep(0.05)

    def forwards(self):
        """The ports forwarded now: a list of (protocol, outside port, inside address, inside port)."""
        found = []
        for line in self.exec(["iptables", "-t", "nat", "-S", "PREROUTING"]).splitlines():
            match = re.search(r"-p (\w+) .*--dport (\d+) .*--to-destination ([\d.]+):(\d+)", line)
            if match:
                found.append((match.group(1).upper(), int(match.group(2)), match.group(3), int(match.group(4))))
        return found

    def mapping_events(self):
        """What the router double was asked, one line each ("add UDP 47624 192.168.1.10:47624
        upnp", "delete UDP 47624 natpmp", "external upnp", ...)."""
        try:
            with open(self.double_log) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []


class Lab:
    """One small internet. Use as a context manager, or call close()."""

    def __init__(self, prefix=None):
        global _labs
        if missing_tools():
            raise LabError("cannot build a network lab: " + "; ".join(missing_tools()))
        sweep()
        _labs += 1
        self.prefix = prefix or "nl%d_%d" % (os.getpid(), _labs)
        self.folder = os.path.join(tempfile.gettempdir(), "netlab-" + self.prefix)
        os.makedirs(self.folder, exist_ok=True)
        self.namespaces = []
        self.nodes = {}
        self._processes = []
        self._vde = []
        self._lock = threading.Lock()
        self._closed = False
        self._routers = 0
        self._signals = {}
        self._stopped_by = None  # the signal that stopped the driver
        self._held = None  # a stop signal that came while close() ran
        if threading.current_thread() is threading.main_thread():
            for sig in _ALWAYS_STOPS + _DEFAULT_STOPS:
                if sig in _ALWAYS_STOPS or signal.getsignal(sig) == signal.SIG_DFL:
                    self._signals[sig] = signal.signal(sig, self._on_signal)
        atexit.register(self.close)
        try:
            pub = self._namespace("pub")
            _run(["ip", "-n", pub, "link", "add", "br0", "type", "bridge"])
            _run(["ip", "-n", pub, "link", "set", "br0", "up"])
            self.public = _Segment(pub, "br0", PUBLIC_NETWORK, 2)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # A stop unwinds the driver into close(). A job runner's time-out signals the driver and then
    # its whole process group, a person presses Ctrl+C twice: whatever comes after the first stop
    # must not break off the clean-up under way, so it is held from then on.
    def _on_signal(self, sig, frame):
        self._hold_signals()
        self._stopped_by = sig
        raise SystemExit(128 + sig)

    def _hold(self, sig, frame):
        self._held = self._held or sig

    def _hold_signals(self):
        for sig in self._signals:
            signal.signal(sig, self._hold)

    def _namespace(self, name):
        ns = "%s-%s" % (self.prefix, name)
        _run(["ip", "netns", "add", ns])
        self.namespaces.append(ns)
        _run(["ip", "-n", ns, "link", "set", "lo", "up"])
        # IPv4 only: no router solicitations or address probes in the way.
        _run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"])
        # Bridged frames stay out of iptables: a router's connection table would otherwise
        # meet a home's packet on the delay bridge first and keep it from being masqueraded.
        for table in ("iptables", "ip6tables", "arptables"):
            _run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.bridge.bridge-nf-call-%s=0" % table],
                 check=False)
        return ns

    def _link_address(self, ns, interface):
        text = _run(["ip", "-n", ns, "link", "show", interface])
        return re.search(r"link/ether ([0-9a-f:]+)", text).group(1)

    def _check_name(self, name):
        if not re.match(r"^[a-z][a-z0-9]{0,11}$", name) or name == "pub" or name in self.nodes:
            raise LabError("bad or taken node name: %r" % name)

    def router(self, name, kind="cone", offers=("upnp", "natpmp")):
        """A home router on the public side, with its own home network 192.168.N.0/24; a
        "mapping" router answers the protocols in offers."""
        self._check_name(name)
        if kind not in Router.KINDS or not set(offers) <= {"upnp", "natpmp"}:
            raise LabError("router kind must be one of %s, offers upnp and natpmp" % ", ".join(Router.KINDS))
        self._routers += 1
        ns = self._namespace(name)
        address = self.public.next_address()
        port = self.public.attach(self, ns, address)
        # A bridge takes its ports' lowest link address unless it has one of its own, which
        # would make the static neighbour entries of its homes stale.
        _run(["ip", "-n", ns, "link", "add", "lan", "address", "02:6e:6c:%02x:00:01" % self._routers, "type",
              "bridge"])
        lan = _Segment(ns, "lan", ipaddress.ip_network("192.168.%d.0/24" % self._routers), 10)
        router = Router(self, name, ns, address, self.public, port, kind, lan, tuple(offers))
        _run(["ip", "-n", ns, "addr", "add", "%s/24" % router.lan_address, "dev", "lan"])
        _run(["ip", "-n", ns, "link", "set", "lan", "up"])
        lan.members.append((ns, "lan", router.lan_address, self._link_address(ns, "lan")))
        self.nodes[name] = router
        router._configure()
        return router

    def host(self, name, behind=None):
        """A machine on the public side, or behind the router given."""
        self._check_name(name)
        ns = self._namespace(name)
        segment = behind.lan if behind else self.public
        address = segment.next_address()
        port = segment.attach(self, ns, address)
        if behind:
            _run(["ip", "-n", ns, "route", "add", "default", "via", behind.lan_address])
        host = Host(self, name, ns, address, segment, port, behind)
        self.nodes[name] = host
        return host

    def _start(self, argv, **popen):
        # The child dies with the thread that starts it, so labs start programs from the
        # driver's main thread.
        def die_with_driver():
            import ctypes
            ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

        popen.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(argv, start_new_session=True, preexec_fn=die_with_driver, **popen)
        with self._lock:
            self._processes.append(process)
        return process

    def _stop(self, process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                try:
                    stream.close()
                except OSError:
                    pass

    def close(self):
        """Ends every process started in the lab and removes its namespaces and folder."""
        if self._closed:
            return
        self._closed = True
        if threading.current_thread() is threading.main_thread():
            self._hold_signals()
        try:
            for node in list(self._vde):
                node._remove_delay()
            for process in list(self._processes):
                self._stop(process)
            for ns in reversed(self.namespaces):
                _remove_namespace(ns)
            shutil.rmtree(self.folder, ignore_errors=True)
        finally:
            atexit.unregister(self.close)
            # A driver on its way out stays deaf to more stops while it finishes; one that goes on
            # gets its own handlers back, and a stop that came meanwhile then takes effect.
            if self._stopped_by is None and threading.current_thread() is threading.main_thread():
                for sig, handler in self._signals.items():
                    signal.signal(sig, handler)
                if self._held:
                    signal.raise_signal(self._held)
