"""The lobby server goes away for 20 s and comes back, under two real lobby clients on the X
display: bob hosts a room, alice sits in the lobby. Neither sees a dialog; alice's pane tells
the pauses between tries, which grow; each client comes back to the new server once (no
storm), and alice's lists come back from it, bob's room among them.

    reconnect_test.py LOBBYD CORVELLE VANTOR_STANDIN
"""
import os
import re
import sys
import time

import harness
from harness import Failure, Lobbyd, expect
from room_test import Player, ROOM_TITLE

OUTAGE = 20


def dialogs(players):
    """The connect procedure's Error and Configure dialogs open on any of the players' screens."""
    return [title for player in players for title in ("^Error$", "^Configure$")
            if harness.find_windows(title, player.client.process.pid)]


def reconnect_test(run):
    programs = tuple(os.path.abspath(p) for p in sys.argv[1:4])
    lobbyd = Lobbyd(run, programs[0], "--name", "e2e lobby")
    port = lobbyd.port
    screen = harness.screen_size()
    alice = Player(run, programs, "alice", "127.0.0.2", port)
    bob = Player(run, programs, "bob", "127.0.0.3", port)
    alice.start((20, 0))
    bob.start((620, 0))
    alice.client.wait_for_players(["alice", "bob"])

    # bob creates the room: CREATE, the dialog (name, then max players), the room window.
    bob.client.create_room("Fun", 3)
    bob.wait_for_room((20, screen[1] - 420), screen)
    alice.wait_for_rooms(["Fun [1/3]"])

    # The server goes for 20 s.
    lobbyd.process.terminate()
    lobbyd.process.wait(10)
    stopped = time.monotonic()
    alice.client.wait_for_pane(lambda text: "Lost the connection to the lobby server." in text, timeout=10)
    while time.monotonic() < stopped + OUTAGE:
        expect(not dialogs([alice, bob]), "a dialog opened during the outage: %r" % dialogs([alice, bob]))
        time.sleep(1)
    # Kept through the outage: the lists as they were, bob's room window.
    expect(harness.list_rows(alice.client.hands, harness.ROOM_LIST) == ["Fun [1/3]"], "alice's room list went")
    expect(harness.find_windows(ROOM_TITLE, bob.client.process.pid), "bob's room window went")

    again = Lobbyd(run, programs[0], "--name", "e2e lobby", "--port", str(port))
    restarted = time.monotonic()
    # Each client comes back at its next try, not at once and not more than once.
    arrivals = []

    def both_back():
        count = len(re.findall(r"connected from", again.log()))
        while len(arrivals) < count:
            arrivals.append(time.monotonic() - stopped)
        return len(re.findall(r'logged in as "(?:alice|bob)"', again.log())) >= 2 or None
    harness.wait_for(both_back, 40, "both players to log in to the new server")
    alice.wait_for_rooms(["Fun [1/3]"])
    alice.client.wait_for_players(["alice", "bob"])
    expect(not dialogs([alice, bob]), "a dialog opened: %r" % dialogs([alice, bob]))

    # No storm: one connection for each player.
    time.sleep(2)
    connections = len(re.findall(r"connected from", again.log()))
    expect(connections == 2, "the new server saw %d connections:\n%s" % (connections, again.log()))
    expect(all(a > restarted - stopped for a in arrivals), "connections before the restart: %r" % arrivals)

    # The pace in alice's pane: each pause twice the last, from about a second.
    pane = alice.client.pane_text() or ""
    pauses = [int(n) for n in re.findall(r"Reconnecting in (\d+) s", pane)]
    expect(len(pauses) >= 4, "alice's pane tells %r pauses:\n%s" % (pauses, pane))
    for nominal, shown in zip([1, 2, 4, 8, 16, 32], pauses):
        expect(round(nominal * 0.8) <= shown <= round(nominal * 1.2) + 1,
               "alice's pauses are %r, not about 1, 2, 4, 8 ..." % pauses)
    expect("Connected to the lobby server again." in pane, "alice's pane: %r" % pane)
    print("pauses told %r s; the new server, up %.1f s after the stop, saw connections at %s s" %
          (pauses, restarted - stopped, ", ".join("%.1f" % a for a in arrivals)))


if __name__ == "__main__":
    sys.exit(harness.main(reconnect_test))
