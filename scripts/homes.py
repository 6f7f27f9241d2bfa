"""A small internet on this machine for a person to play in: lobbyd on the public side and N
players (2 to 8), each in a home of their own as in the eight-home end-to-end case (the first
behind a router that maps ports, the second on the public side, the others behind home
routers), all with their windows on this display. Closing every lobby window takes it all down,
as does any signal that can be handled (Ctrl+C, a time-out, a closed terminal; more of them
while it cleans up wait); what a run killed outright leaves, the next run removes. Needs root (network namespaces) and a display that serves its socket under
/tmp/.X11-unix. Started by `scripts/run --homes N`. With --turn, coturn runs beside lobbyd
(tests/netlab/turn_lab.py) and every player's session settings name it. With --symmetric the
last player's router gives every destination a new port (as mobile hotspots and carrier-grade
NAT do), so that player reaches the others only through the host or another member.

    homes.py BUILD_DIR PLAYERS [--turn] [--symmetric]
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "e2e"), os.path.join(ROOT, "tests", "netlab")]

import harness  # noqa: E402
import homes_test  # noqa: E402
import netlab  # noqa: E402
import turn_lab  # noqa: E402


def main():
    build, count = sys.argv[1], int(sys.argv[2])
    use_turn = "--turn" in sys.argv[3:]
    symmetric = "--symmetric" in sys.argv[3:]
    if not 2 <= count <= len(homes_test.NAMES):
        print("homes: between 2 and %d players" % len(homes_test.NAMES))
        return 2
    if symmetric and count < 3:
        print("homes: --symmetric puts the third or a later player behind that router: 3 players at least")
        return 2
    lacks = netlab.missing_tools() + ([] if os.environ.get("DISPLAY") else ["no DISPLAY"])
    lacks += turn_lab.missing() if use_turn else []
    if lacks:
        print("homes: " + "; ".join(lacks))
        return 1
    programs = [os.path.abspath(os.path.join(build, p))
                for p in ("server/lobbyd", "client/shell/corvelle", "game/vantor-standin")]
    run = harness.Run("homes-play")
    try:
        with netlab.Lab() as lab:
            lobby_node, nodes = homes_test.build_homes(lab, count, symmetric)
            lobbyd = harness.Lobbyd(run, programs[0], "--name", "homes lobby", "--motd",
                                    "Welcome: every player here plays from a home of their own.",
                                    listen=lobby_node.address, prefix=lobby_node.command([]))
            players = [homes_test.HomePlayer(run, programs, name, node, lobby_node.address, lobbyd.port,
                                             os.environ["DISPLAY"])
                       for name, node in zip(homes_test.NAMES, nodes)]
            if use_turn:
                turn = turn_lab.Coturn(lobby_node, run.path("coturn"))
                for player in players:
                    with open(os.path.join(player.client.config_home, "Corvelle", "dplay.conf"), "a") as settings:
                        settings.write(turn.settings_for(player.name))
                print("coturn at %s:%d" % (turn.address, turn.port), flush=True)
            for player in players:
                player.client.start()
                print("%s: %s, %s" % (player.name, player.node.address, netlab_place(player.node)), flush=True)
            print("lobbyd at %s:%d; close every lobby window to end." % (lobby_node.address, lobbyd.port),
                  flush=True)
            while any(p.client.process.poll() is None for p in players):
                time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    finally:
        run.close()
    return 0


def netlab_place(node):
    router = node.router
    return "on the public side" if router is None else "behind a %s router at %s" % (router.kind, router.address)


if __name__ == "__main__":
    sys.exit(main())
