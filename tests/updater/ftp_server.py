"""A real FTP server for fetchwell's tests: anonymous, read-only, on 127.0.0.1 and a free
port, which it prints on its first line. --rate paces downloads evenly (bytes per second), so
a transfer can be watched and interrupted halfway; --no-anonymous makes every anonymous login fail;
--user NAME:PASSWORD:HOME adds a named account; --no-size answers SIZE with 502 (not implemented), so the
client learns no size; --stall-after BYTES sends that much of a file and then nothing, the
connection held open; --command-log FILE appends every command received, as sent;
--announce BYTES answers every SIZE with that size, whatever the file's; --endless NAME serves
RETR NAME as a file that never ends, with no size told; --stranger-first BYTES has a stranger
on 127.0.0.2 connect to every active-mode data port the client announces before the server
does, send BYTES and close, and appends "STRANGER" and how it went to the command log."""
import argparse
import logging
import os
import socket
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("--rate", type=int, default=0)
parser.add_argument("--no-anonymous", action="store_true")
parser.add_argument("--user", action="append", default=[])
parser.add_argument("--no-size", action="store_true")
parser.add_argument("--stall-after", type=int, default=0)
parser.add_argument("--command-log")
parser.add_argument("--announce", type=int)
parser.add_argument("--endless")
parser.add_argument("--stranger-first")
args = parser.parse_args()

logging.basicConfig(level=logging.CRITICAL)
authorizer = DummyAuthorizer()
if args.no_anonymous:
    authorizer.add_user("player", "not-anonymous", args.root)
else:
    authorizer.add_anonymous(args.root)
for account in args.user:
    name, password, home = account.split(":", 2)
    authorizer.add_user(name, password, home)


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if args.command_log:
            with open(args.command_log, "a") as log:
                log.write(line + "\n")
        if args.stranger_first and cmd in ("PORT", "EPRT"):
            stranger(arg, cmd)
        if args.no_size and cmd == "SIZE":
            self.respond("502 not told")
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_SIZE(self, path):
        if args.announce is not None:
            self.respond("213 %d" % args.announce)
        else:
            super().ftp_SIZE(path)

    def ftp_RETR(self, file):
        if args.endless and os.path.basename(file) == args.endless:
            self.push_dtp_data(Endless(), isproducer=True, cmd="RETR")
        else:
            super().ftp_RETR(file)


def stranger(arg, cmd):
    if cmd == "EPRT":
        parts = arg.split(arg[0])
        address = (parts[2], int(parts[3]))
    else:
        n = arg.split(",")
        address = (".".join(n[:4]), int(n[4]) * 256 + int(n[5]))
    peer = socket.socket()
    peer.bind(("127.0.0.2", 0))
    peer.settimeout(2)
    try:
        peer.connect(address)
        peer.sendall(args.stranger_first.encode())
        peer.shutdown(socket.SHUT_WR)
        outcome = "connected"
    except OSError as error:
        outcome = "refused: %s" % error
    peer.close()
    if args.command_log:
        with open(args.command_log, "a") as log:
            log.write("STRANGER %s\n" % outcome)


class Endless:
    piece = b"\x5a" * 65536

    def more(self):
        return self.piece


Handler.authorizer = authorizer
Handler.banner = "fetchwell test server"
if args.rate or args.stall_after:
    # Small pieces, each followed by its share of a second: a steady rate rather than bursts.
    # The pause holds the whole server, which serves one client at a time in these tests.
    class Paced(DTPHandler):
        ac_out_buffer_size = 8192
        sent_so_far = 0

        def use_sendfile(self):
            return False

        def send(self, data):
            if args.stall_after and self.sent_so_far >= args.stall_after:
                self.del_channel()  # never polled again: open, and silent
                return 0
            sent = super().send(data[:8192])
            self.sent_so_far += sent
            if args.rate:
                time.sleep(sent / args.rate)
            return sent

    Handler.dtp_handler = Paced

server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever(handle_exit=True)
