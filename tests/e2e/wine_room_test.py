"""A Windows player and a Linux player in one lobby and one game room: corvelle.exe under Wine
(its settings and the game's installation record in the prefix's registry) and the Linux
corvelle log in to the Linux lobbyd, which finds both games up to date, so it read the Windows
player's fingerprint right; lobby chat crosses both ways; the Linux player creates the room and
the Windows player joins it by double-clicking its row; room chat crosses; the host's LAUNCH
starts the Linux stand-in game and vantor-standin.exe under Wine in one session, and each game
lists both players.

    wine_room_test.py WINDOWS_PROGRAMS LOBBYD CORVELLE VANTOR_STANDIN

WINDOWS_PROGRAMS is the folder with corvelle.exe, vantor-standin.exe and their DLLs.
"""
import os
import re
import sys

import harness
import room_test
from harness import Lobbyd, WineCorvelle, WinePrefix, expect
from room_test import Player

GAME = b"vantor 1.2 on two systems\n" + bytes(range(256)) * 64
UP_TO_DATE = "the installed vantor.exe"  # what the update order's file is called here


class WindowsPlayer(Player):
    """A Player whose lobby client is corvelle.exe under Wine, with vantor-standin.exe
    registered for launches in the same prefix."""

    def __init__(self, wine, windows_programs, name, address, lobby_port):
        self.name = name
        self.client = WineCorvelle(wine, os.path.join(windows_programs, "corvelle.exe"), name, lobby_port,
                                   game=GAME, args=["-debug"],
                                   env={"CORVELLE_DPLAY_BIND": address, "CORVELLE_DPLAY_PORTMAP": "0"})
        self.game_log = os.path.join(self.client.home, "game.log")
        code, output = wine.call(os.path.join(windows_programs, "vantor-standin.exe"),
                                 ["--register", "--", "--log", harness.windows_path(self.game_log)])
        expect(code == 0, "registering vantor-standin.exe failed (%s): %s" % (code, output))
        self.room = None


def player_names_in(player):
    """The names of the last player list the player's game logged."""
    lists = [line for line in player.game_lines() if line.startswith("players ")]
    found = re.search(r"names=(\S*)", lists[-1]) if lists else None
    return found.group(1).split(",") if found else []


def wine_room_test(run):
    windows_programs = os.path.abspath(sys.argv[1])
    lobbyd_program, corvelle_program, standin_program = (os.path.abspath(p) for p in sys.argv[2:5])
    for program in (lobbyd_program, corvelle_program, standin_program):
        expect(os.access(program, os.X_OK), "no Linux program %s (build the default preset first)" % program)
    # An update order for every game but this one: only a login with exactly its fingerprint
    # gets none.
    lobbyd = Lobbyd(run, lobbyd_program, "--name", "e2e lobby", "--update-fingerprint", harness.md5_hex(GAME),
                    "--update-file", UP_TO_DATE, "--update-url", "ftp://127.0.0.1:9/vantor.exe",
                    "--update-destination", "$VANTOR\\vantor.exe")
    screen = harness.screen_size()
    expect(screen[0] >= 1200 and screen[1] >= 1000, "needs a screen of at least 1200 x 1000")

    linus = Player(run, (lobbyd_program, corvelle_program, standin_program), "linus", "127.0.0.2", lobbyd.port)
    harness.write_file(linus.client.game, GAME)
    wine = WinePrefix(run)
    wendy = WindowsPlayer(wine, windows_programs, "wendy", "127.0.0.3", lobbyd.port)

    columns = [20, 20 + 600]
    linus.start((columns[0], 0))
    wendy.client.start()
    wendy.client.wait_for_lobby()
    lobbyd.wait_for_line(r'logged in as "wendy"', timeout=60)
    wendy.client.wait_for_pane(lambda text: "DEBUG: SEND: login:" in text)
    expect("sent the update order" not in lobbyd.log(), "lobbyd took a game for outdated: %s" % lobbyd.log())
    wendy.client.wait_for_pane(lambda text: "DEBUG: SEND: login:wendy:%s" % harness.md5_hex(GAME) in text)
    wendy.place((columns[1], 0))
    for player in (linus, wendy):
        player.client.wait_for_players(["linus", "wendy"])

    # Lobby chat, both ways.
    linus.client.say("hello from linux")
    # Both clients are in debug mode: the chat lines stand among what each one sent and received.
    wendy.client.wait_for_pane(lambda text: "\n<linus> hello from linux\n" in text)
    wendy.client.say("hi from wine")
    linus.client.wait_for_pane(lambda text: "\n<wendy> hi from wine\n" in text)

    # linus creates the room; wendy joins it by double-clicking its row.
    linus.client.create_room("Mixed", 2)
    linus.wait_for_room((columns[0], screen[1] - 420), screen)
    wendy.wait_for_rooms(["Mixed [1/2]"])
    x0, y0, w, _ = harness.ROOM_LIST
    wendy.client.hands.click(x0 + w // 2, y0 + 6, repeat=2)
    wendy.wait_for_room((columns[1], screen[1] - 420), screen)
    for player in (linus, wendy):
        player.wait_for_room_players(["linus", "wendy"])

    wendy.room_say("ready")
    for player in (linus, wendy):
        player.wait_for_room_pane("wendy: ready\n")

    # LAUNCH: the Linux game and the Windows game in one session, each listing both players.
    linus.room.click(*harness.centre(room_test.LAUNCH_BUTTON))
    room_test.games_in_one_session((linus, wendy), 2)
    harness.wait_for(lambda: all(player_names_in(p) == ["linus", "wendy"] for p in (linus, wendy)), 20,
                     "both games to list linus and wendy")
    windows_games = wine.pids("vantor-standin.exe")
    expect(windows_games, "no vantor-standin.exe runs under Wine")
    for line in wendy.game_lines():
        if line.startswith("launched "):
            expect("mode=join" in line and "player=wendy" in line, "the Windows game was launched as %r" % line)


if __name__ == "__main__":
    sys.exit(harness.main(wine_room_test))
