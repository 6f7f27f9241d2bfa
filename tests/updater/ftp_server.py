"""A real FTP server for fetchwell's tests: anonymous, read-only, on 127.0.0.1 and a free
port, which it prints on its first line. --rate throttles downloads (bytes per second) so a
transfer can be interrupted halfway; --no-anonymous makes every anonymous login fail."""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("--rate", type=int, default=0)
parser.add_argument("--no-anonymous", action="store_true")
args = parser.parse_args()

logging.basicConfig(level=logging.CRITICAL)
authorizer = DummyAuthorizer()
if args.no_anonymous:
    authorizer.add_user("player", "not-anonymous", args.root)
else:
    authorizer.add_anonymous(args.root)


class Handler(FTPHandler):
    pass


Handler.authorizer = authorizer
Handler.banner = "fetchwell test server"
if args.rate:
    class Throttled(ThrottledDTPHandler):
        pass
    Throttled.read_limit = args.rate
    Throttled.write_limit = args.rate
    Handler.dtp_handler = Throttled

server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever(handle_exit=True)
