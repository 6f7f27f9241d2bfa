"""The port-mapping side of a home router, for the network lab: answers UPnP-IGD discovery
(SSDP) and the WANIPConnection control calls that a mapping client makes, and NAT-PMP
requests, on the home side of a router namespace, and forwards the ports asked for with
iptables (DNAT on the public side). Unlike a real router it accepts a private outside
address, which is all the lab has. Each request is written to the log, one line each:
"add UDP 47624 192.168.1.10:47624 upnp", "delete UDP 47624 natpmp", "external natpmp", ...

Run inside the router's namespace: router_double.py --lan ADDR --wan ADDR --log FILE
[--offer upnp,natpmp]."""
import argparse
import http.server
import os
import re
import socket
import struct
import subprocess
import threading
import time
import xml.sax.saxutils

SSDP_GROUP = ("239.255.255.250", 1900)
NATPMP_PORT = 5351
HTTP_PORT = 5000
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
DEVICE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
STARTED = time.time()

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<URLBase>http://{lan}:{port}</URLBase>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>netlab router</friendlyName><manufacturer>netlab</manufacturer><modelName>double</modelName>
<UDN>uuid:6e65746c-6162-0000-0000-{uuid}</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
<serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId>
<controlURL>/ctl/L3F</controlURL><eventSubURL>/evt/L3F</eventSubURL><SCPDURL>/L3F.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<friendlyName>WAN device</friendlyName><UDN>uuid:6e65746c-6162-0000-0001-{uuid}</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<friendlyName>WAN connection</friendlyName><UDN>uuid:6e65746c-6162-0000-0002-{uuid}</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""

# UPnP error codes of the calls we answer.
INVALID_ACTION = (401, "Invalid Action")
INVALID_ARGS = (402, "Invalid Args")
ARRAY_INDEX_INVALID = (713, "SpecifiedArrayIndexInvalid")
NO_SUCH_ENTRY = (714, "NoSuchEntryInArray")
CONFLICT = (718, "ConflictInMappingEntry")


class Mappings:
    """The forwarded ports, and the iptables rules that make them."""

    def __init__(self, wan_address, log_path):
        self.wan_address = wan_address
        self.entries = {}  # (protocol, outside port) -> (client, inside port, description, lease)
        self.lock = threading.Lock()
        self.log_path = log_path
        open(log_path, "a").close()

    def log(self, line):
        with open(self.log_path, "a") as log:
            log.write(line + "\n")

    def _rule(self, op, protocol, outside, client, inside):
        subprocess.run(["iptables", "-t", "nat", op, "PREROUTING", "-i", "eth0", "-p", protocol.lower(),
                        "--dport", str(outside), "-j", "DNAT", "--to-destination", "%s:%d" % (client, inside)],
                       check=True, capture_output=True)

    def add(self, protocol, outside, client, inside, description, lease, via):
        """None on success, else the UPnP error."""
        with self.lock:
            key = (protocol, outside)
            old = self.entries.get(key)
            if old and old[0] != client:
                self.log("refuse %s %d %s:%d %s" % (protocol, outside, client, inside, via))
                return CONFLICT
            if old:
                self._rule("-D", protocol, outside, old[0], old[1])
            self._rule("-A", protocol, outside, client, inside)
            self.entries[key] = (client, inside, description, lease)
            self.log("add %s %d %s:%d %s" % (protocol, outside, client, inside, via))
            return None

    def delete(self, protocol, outside, via, client=None):
        with self.lock:
            old = self.entries.get((protocol, outside))
            if not old or (client and old[0] != client):
                self.log("nodelete %s %d %s" % (protocol, outside, via))
                return NO_SUCH_ENTRY
            self._rule("-D", protocol, outside, old[0], old[1])
            del self.entries[(protocol, outside)]
            self.log("delete %s %d %s" % (protocol, outside, via))
            return None

    def find_inside(self, protocol, client, inside):
        with self.lock:
            for (proto, outside), entry in self.entries.items():
                if proto == protocol and entry[0] == client and entry[1] == inside:
                    return outside
            return None

    def entry(self, protocol, outside):
        with self.lock:
            return self.entries.get((protocol, outside))

    def at(self, index):
        with self.lock:
            items = sorted(self.entries.items())
            return items[index] if 0 <= index < len(items) else None


def soap_arguments(body):
    """The arguments of a SOAP call: name -> text, namespaces and envelope ignored."""
    found = {}
    for name, value in re.findall(r"<(?:\w+:)?(New\w+)>([^<]*)</(?:\w+:)?New\w+>", body):
        found[name] = xml.sax.saxutils.unescape(value)
    for name in re.findall(r"<(?:\w+:)?(New\w+)\s*/>", body):
        found[name] = ""
    return found


class ControlHandler(http.server.BaseHTTPRequestHandler):
    server_version = "netlab/1 UPnP/1.1 double/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.split("?")[0] in ("/rootDesc.xml", "/"):
            text = DESCRIPTION.format(lan=self.server.lan, port=HTTP_PORT, uuid="%012d" % os.getpid())
            self._reply(200, text, "text/xml")
        else:
            self._reply(404, "", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        header = self.headers.get("SOAPAction", "").strip('"')
        action = header.split("#")[-1]
        args = soap_arguments(body)
        handler = getattr(self, "action_" + action, None)
        if handler is None or self.path != "/ctl/IPConn":
            self._fault(INVALID_ACTION)
            return
        try:
            result = handler(args)
        except (KeyError, ValueError):
            self._fault(INVALID_ARGS)
            return
        if isinstance(result, tuple) and isinstance(result[0], int):
            self._fault(result)
            return
        out = "".join("<%s>%s</%s>" % (k, xml.sax.saxutils.escape(str(v)), k) for k, v in (result or []))
        self._reply(200, '<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                    '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>\r\n'
                    % (action, SERVICE, out, action), 'text/xml; charset="utf-8"')

    def _fault(self, error):
        code, text = error
        self._reply(500, '<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>'
                    '<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
                    '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
                    '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault></s:Body>'
                    '</s:Envelope>\r\n' % (code, text), 'text/xml; charset="utf-8"')

    def _reply(self, status, text, kind):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    # The calls, one each: a list of (name, value) answers, or a UPnP error.

    @property
    def mappings(self):
        return self.server.mappings

    def action_GetExternalIPAddress(self, args):
        self.mappings.log("external upnp")
        return [("NewExternalIPAddress", self.mappings.wan_address)]

    def action_GetStatusInfo(self, args):
        return [("NewConnectionStatus", "Connected"), ("NewLastConnectionError", "ERROR_NONE"),
                ("NewUptime", int(time.time() - STARTED))]

    def action_GetConnectionTypeInfo(self, args):
        return [("NewConnectionType", "IP_Routed"), ("NewPossibleConnectionTypes", "IP_Routed")]

    def action_AddPortMapping(self, args):
        protocol = args["NewProtocol"].upper()
        if protocol not in ("UDP", "TCP") or not args["NewInternalClient"]:
            return INVALID_ARGS
        return self.mappings.add(protocol, int(args["NewExternalPort"]), args["NewInternalClient"],
                                 int(args["NewInternalPort"]), args.get("NewPortMappingDescription", ""),
                                 int(args.get("NewLeaseDuration", "0") or 0), "upnp") or []

    def action_DeletePortMapping(self, args):
        return self.mappings.delete(args["NewProtocol"].upper(), int(args["NewExternalPort"]), "upnp") or []

    def _entry_answer(self, protocol, outside, entry, with_key):
        client, inside, description, lease = entry
        answer = [("NewRemoteHost", ""), ("NewExternalPort", outside), ("NewProtocol", protocol)] if with_key else []
        return answer + [("NewInternalPort", inside), ("NewInternalClient", client), ("NewEnabled", 1),
                         ("NewPortMappingDescription", description), ("NewLeaseDuration", lease)]

    def action_GetSpecificPortMappingEntry(self, args):
        protocol, outside = args["NewProtocol"].upper(), int(args["NewExternalPort"])
        entry = self.mappings.entry(protocol, outside)
        return self._entry_answer(protocol, outside, entry, False) if entry else NO_SUCH_ENTRY

    def action_GetGenericPortMappingEntry(self, args):
        item = self.mappings.at(int(args["NewPortMappingIndex"]))
        if not item:
            return ARRAY_INDEX_INVALID
        (protocol, outside), entry = item
        return self._entry_answer(protocol, outside, entry, True)


def ssdp_socket(lan):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", SSDP_GROUP[1]))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(SSDP_GROUP[0]) + socket.inet_aton(lan))
    return sock


def serve_ssdp(sock, lan):
    while True:
        data, sender = sock.recvfrom(2048)
        text = data.decode("latin-1")
        if not text.startswith("M-SEARCH"):
            continue
        match = re.search(r"^ST:\s*(.+?)\s*$", text, re.M | re.I)
        target = match.group(1) if match else ""
        if target not in ("ssdp:all", "upnp:rootdevice", DEVICE) and "WANIPConnection" not in target \
                and "InternetGatewayDevice" not in target and "WANConnectionDevice" not in target:
            continue
        reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: uuid:netlab::%s\r\nEXT:\r\n"
                 "SERVER: netlab/1 UPnP/1.1 double/1\r\nLOCATION: http://%s:%d/rootDesc.xml\r\n\r\n"
                 % (target, target, lan, HTTP_PORT))
        sock.sendto(reply.encode(), sender)


def serve_natpmp(sock, mappings):
    while True:
        data, sender = sock.recvfrom(64)
        epoch = int(time.time() - STARTED)
        if len(data) < 2:
            continue
        version, op = data[0], data[1]
        if version != 0:
            sock.sendto(struct.pack("!BBHI", 0, 128 + op, 1, epoch), sender)  # unsupported version
            continue
        if op == 0 and len(data) == 2:
            mappings.log("external natpmp")
            sock.sendto(struct.pack("!BBHI4s", 0, 128, 0, epoch, socket.inet_aton(mappings.wan_address)), sender)
            continue
        if op not in (1, 2) or len(data) != 12:
            sock.sendto(struct.pack("!BBHI", 0, 128 + op, 5, epoch), sender)  # unsupported opcode
            continue
        _, _, _, inside, suggested, lease = struct.unpack("!BBHHHI", data)
        protocol = "UDP" if op == 1 else "TCP"
        client = sender[0]
        if lease == 0:
            outside = mappings.find_inside(protocol, client, inside)
            if outside is not None:
                mappings.delete(protocol, outside, "natpmp", client)
            else:
                mappings.log("nodelete %s %d natpmp" % (protocol, inside))
            sock.sendto(struct.pack("!BBHIHHI", 0, 128 + op, 0, epoch, inside, 0, 0), sender)
            continue
        outside = mappings.find_inside(protocol, client, inside) or suggested or inside
        error = mappings.add(protocol, outside, client, inside, "natpmp", lease, "natpmp")
        result = 0 if error is None else 3  # 3: out of resources (the port is another's)
        sock.sendto(struct.pack("!BBHIHHI", 0, 128 + op, result, epoch, inside, outside if result == 0 else 0,
                                lease if result == 0 else 0), sender)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lan", required=True)
    parser.add_argument("--wan", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--offer", default="upnp,natpmp", help="the protocols answered, comma-separated")
    options = parser.parse_args()
    offers = options.offer.split(",")
    mappings = Mappings(options.wan, options.log + ".part")
    server = None
    if "upnp" in offers:
        server = http.server.ThreadingHTTPServer((options.lan, HTTP_PORT), ControlHandler)
        server.lan = options.lan
        server.mappings = mappings
        threading.Thread(target=serve_ssdp, args=(ssdp_socket(options.lan), options.lan), daemon=True).start()
    if "natpmp" in offers:
        natpmp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        natpmp.bind((options.lan, NATPMP_PORT))
        threading.Thread(target=serve_natpmp, args=(natpmp, mappings), daemon=True).start()
    # The log's name appears once every service listens.
    os.rename(options.log + ".part", options.log)
    mappings.log_path = options.log
    if server:
        server.serve_forever()
    threading.Event().wait()


if __name__ == "__main__":
    main()
