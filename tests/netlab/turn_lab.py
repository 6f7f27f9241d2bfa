"""coturn on a lab node: the example configuration lobbyd's package ships, fitted to the lab (its
public side is a private network, so only the server's own address stays refused as a peer),
and the time-limited user names players get from its secret.

    turn = turn_lab.Coturn(lobby_node, folder)
    user, password = turn.credentials("ann")
"""
import base64
import hashlib
import hmac
import os
import re
import secrets
import shutil
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(ROOT, "packaging", "lobbyd", "turnserver.conf")
PORT = 3478


def missing():
    """What the machine lacks for it: a text per lack."""
    return [] if shutil.which("turnserver") else ["turnserver is not installed (scripts/install-deps installs coturn)"]


def lab_config(example, address, folder, secret):
    """The example's lines with the lab's: where it listens and relays, the secret, its files."""
    lines = [line for line in example.splitlines() if line.strip() != "denied-peer-ip=10.0.0.0-10.255.255.255"]
    lines += ["listening-ip=%s" % address, "relay-ip=%s" % address, "denied-peer-ip=%s" % address,
              "static-auth-secret=%s" % secret, "pidfile=%s" % os.path.join(folder, "turnserver.pid"),
              "userdb=%s" % os.path.join(folder, "turndb")]
    return "\n".join(lines) + "\n"


class Coturn:
    """turnserver on node (it ends with the lab), its config file and log in folder."""

    def __init__(self, node, folder, start_timeout=15):
        self.node = node
        self.address = node.address
        self.port = PORT
        self._secret = secrets.token_hex(32)
        os.makedirs(folder, exist_ok=True)
        config = os.path.join(folder, "turnserver.conf")
        # The secret goes in the file (readable by its owner only), not on a command line.
        with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
            with open(EXAMPLE) as example:
                out.write(lab_config(example.read(), self.address, folder, self._secret))
        self.log_path = os.path.join(folder, "turnserver.log")
        with open(self.log_path, "wb") as log:
            self.process = node.run(["turnserver", "-c", config], stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + start_timeout
        while not re.search(r"Total General servers", self.log()):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("turnserver did not start: %s" % self.log())
            time.sleep(0.1)

    def log(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def credentials(self, name, hours=12):
        """A user name valid for hours and its password, as the operator's side makes them."""
        user = "%d:%s" % (int(time.time()) + hours * 3600, name)
        digest = hmac.new(self._secret.encode(), user.encode(), hashlib.sha1).digest()
        return user, base64.b64encode(digest).decode()

    def settings_for(self, name):
        """The [turn] lines of a player's session settings (dplay.conf)."""
        user, password = self.credentials(name)
        return "[turn]\nserver=%s:%d\nuser=%s\npassword=%s\n" % (self.address, self.port, user, password)
