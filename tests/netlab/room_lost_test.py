"""A room across the network lab that a member loses with the host: lobbyd and the host ann on
the public side, bob behind a home router, mallory behind a router that gives every destination
a new port (room_player, the real lobby and room windows offscreen). Mallory reaches bob only
through ann; when ann's program dies nobody is left to pass mallory's frames on, so mallory's
room pane says why the room is gone, and bob, the new host, is not told anything of the kind.

    room_lost_test.py ROOM_PLAYER LOBBYD

Run as root (it builds its own namespaces); skips otherwise."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
from launch_check_test import SKIP, RoomPlayer, cannot_run, report, seen, start_lobby  # noqa: E402

LOST = "lost the room: no way to reach the new host"


def main():
    why = cannot_run()
    if why:
        print("skipped: " + why)
        return SKIP
    room_player, lobbyd = sys.argv[1], sys.argv[2]
    failures = []
    with netlab.Lab() as lab:
        server, lobby = start_lobby(lab, lobbyd, failures)
        if failures:
            return report(failures, [lobby])
        # The layer's own time-outs: the member is to give up as it would at home.
        nodes = {"ann": lab.host("ann"), "bob": lab.host("bob", behind=lab.router("rbob")),
                 "mallory": lab.host("mallory", behind=lab.router("rmallory", kind="symmetric"))}
        players = [RoomPlayer(room_player, node, name, server.address, peer_timeout_ms=1650)
                   for name, node in nodes.items()]
        ann, bob, mallory = players
        everyone = players + [lobby]
        for player in players:
            if player.event("lobby", 15) is None:
                failures.append("%s did not reach the lobby" % player.name)
        if failures:
            return report(failures, everyone)
        ann.send("create Far 3")
        if ann.event("room-shown", 10) is None:
            failures.append("ann's room window did not open")
            return report(failures, everyone)
        for member in (bob, mallory):
            ok, rooms = member.wait_for("rooms ", r"Far \[", 10)
            if not ok:
                failures.append("%s never listed the room: %s" % (member.name, rooms))
                return report(failures, everyone)
            member.send("join 0")
            if member.event("room-shown", 10) is None:
                failures.append("%s's room window did not open" % member.name)
                return report(failures, everyone)
        for player in players:
            ok, names = player.wait_for("players ", r"^ann,bob,mallory$", 15)
            if not ok:
                failures.append("%s's room never held all three: %s" % (player.name, names))
        if failures:
            return report(failures, everyone)

        ann.kill()
        if not seen(bob, "You are now the session host.", 8):
            failures.append("bob, the oldest member, did not take the host role over: %s" % bob.all("pane ")[-1:])
        if not seen(mallory, LOST, 8):
            failures.append("mallory's room pane did not say %r: %s" % (LOST, mallory.all("pane ")[-1:]))
        time.sleep(0.5)
        if seen(bob, LOST, 0):
            failures.append("bob, who stays, was told he lost the room")
        return report(failures, everyone)


if __name__ == "__main__":
    sys.exit(main())
