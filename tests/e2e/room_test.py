"""Three players in one game room, on the real programs under X, each client on its own
loopback address: alice creates the room with CREATE and the dialog, bob and carol join it by
double-clicking its row, room chat crosses with exact pane texts, alice's LAUNCH starts three
stand-in games in one session, alice's client is killed and the room goes on under bob, whose
LAUNCH starts the games again, and everyone left leaves with Escape.

    room_test.py LOBBYD CORVELLE VANTOR_STANDIN
"""
import os
import re
import signal
import subprocess
import sys

import harness
from harness import Corvelle, Failure, Hands, Lobbyd, expect

# The room window's pixel layout, in its client area.
ROOM_WINDOW_SIZE = (560, 420)
ROOM_OUTPUT = (140, 60, 414, 305)
ROOM_CHAT = (140, 370, 414, 20)
ROOM_PLAYERS = (5, 78, 130, 230)
LAUNCH_BUTTON = (5, 315, 128, 35)
ROOM_TITLE = "^Corvelle GameRoom$"


class Player:
    """One player: a lobby client on its own address with the stand-in game registered, and
    the hands on its lobby window and on its room window."""

    def __init__(self, run, programs, name, address, lobby_port):
        lobbyd_program, corvelle_program, self.standin = programs
        self.name = name
        # No router to ask here: without port mapping no host says that others may not reach
        # the room, a line that would land among the sent lines this test reads (room_session_test
        # covers it).
        self.client = Corvelle(run, corvelle_program, name, lobby_port, args=["-debug"],
                               env={"CORVELLE_DPLAY_BIND": address, "CORVELLE_DPLAY_PORTMAP": "0"})
        self.game_log = os.path.join(self.client.home, "game.log")
        done = subprocess.run([self.standin, "--register", "--", "--log", self.game_log],
                              env=dict(os.environ, XDG_CONFIG_HOME=self.client.config_home),
                              capture_output=True, timeout=20)
        expect(done.returncode == 0, "registering the stand-in game failed: %r" % done.stderr)
        self.room = None

    def start(self, lobby_place):
        self.client.start()
        self.client.wait_for_lobby()
        self.place(lobby_place)

    def place(self, lobby_place):
        """Drags the lobby window to lobby_place by its background."""
        x, y, _, _ = harness.window_geometry(self.client.window)
        self.client.hands.drag(harness.DRAG_SPOT, (lobby_place[0] - x, lobby_place[1] - y))

    def wait_for_room(self, room_place, screen):
        window = harness.wait_for_window(ROOM_TITLE, self.client.process.pid)
        geometry = harness.window_geometry(window)
        expect(geometry == room_window_place(screen) + ROOM_WINDOW_SIZE,
               "%s's room window is at %s" % (self.name, geometry))
        self.room = Hands(window)
        self.room.drag(harness.DRAG_SPOT, (room_place[0] - geometry[0], room_place[1] - geometry[1]))

    def room_pane(self):
        return harness.copy(self.room, "ctrl+a", "ctrl+c", spot=harness.centre(ROOM_OUTPUT))

    def wait_for_room_pane(self, expected, timeout=20):
        last = [None]

        def matches():
            last[0] = self.room_pane()
            return last[0] == expected
        try:
            harness.wait_for(matches, timeout, "%s's room pane" % self.name)
        except harness.TimedOut:
            raise Failure("%s's room pane reads %r, not %r" % (self.name, last[0], expected))

    def wait_for_room_players(self, names, timeout=20):
        last = [None]

        def matches():
            last[0] = harness.list_rows(self.room, ROOM_PLAYERS)
            return last[0] == names
        try:
            harness.wait_for(matches, timeout, "%s's room players" % self.name)
        except harness.TimedOut:
            raise Failure("%s's room players read %r, not %r" % (self.name, last[0], names))

    def wait_for_rooms(self, rows, timeout=20):
        last = [None]

        def matches():
            last[0] = harness.list_rows(self.client.hands, harness.ROOM_LIST)
            return last[0] == rows
        try:
            harness.wait_for(matches, timeout, "%s's room list" % self.name)
        except harness.TimedOut:
            raise Failure("%s's room list reads %r, not %r" % (self.name, last[0], rows))

    def room_say(self, text):
        self.room.click(*harness.centre(ROOM_CHAT))
        self.room.type(text)
        self.room.keys("Return")

    def sent_lines(self):
        """What the debug echo in the lobby pane shows this client sent, in order, each without
        its line end; a command sent without one ("ROOMHOST ") runs into the next echo."""
        text = self.client.pane_text() or ""
        return re.findall(r"DEBUG: SEND: (.*?)(?=\n|DEBUG: )", text), text

    def game_lines(self):
        return (harness.read_file(self.game_log) or b"").decode("utf-8", "replace").splitlines()


def room_window_place(screen):
    """Where the room window opens: both coordinates from the screen width, kept on screen."""
    width, height = screen
    x = y = width // 2 - 280
    return (max(0, min(x, width - 560)), max(0, min(y, height - 420)))


def games_in_one_session(players, count):
    """Waits until every player's stand-in game reports the one session instance and the host's
    game (the first player's) lists `count` players; returns that instance. (Whether two games
    that joined at once also list each other is the stand-in game's and the session layer's
    business; it is not asked here.)"""
    def ready():
        instances = set()
        for player in players:
            found = [re.search(r"instance=(\S+)", line) for line in player.game_lines() if line.startswith("session ")]
            if not found or not found[-1]:
                return None
            instances.add(found[-1].group(1))
        host_lists_all = any(line.startswith("players count=%d " % count) for line in players[0].game_lines())
        return instances if len(instances) == 1 and host_lists_all else None
    return harness.wait_for(ready, 30, "%d stand-in games in one session" % count).pop()


def end_games(run):
    """Closes the stand-in games the launches started (detached, so found by the run's marker)."""
    games = [pid for pid in run.marked_pids() if b"vantor-standin" in (harness.read_file("/proc/%d/cmdline" % pid) or b"")]
    for pid in games:
        os.kill(pid, signal.SIGTERM)
    harness.wait_for(lambda: not any(harness.alive(pid) for pid in games), 10, "the stand-in games to end")


def expect_in_order(lines, expected, who):
    at = 0
    for line in lines:
        if at < len(expected) and line == expected[at]:
            at += 1
    expect(at == len(expected), "%s sent %r; missing from %r on" % (who, lines, expected[at:] if at < len(expected) else []))


def room_test(run):
    programs = tuple(os.path.abspath(p) for p in sys.argv[1:4])
    lobbyd = Lobbyd(run, programs[0], "--name", "e2e lobby")
    screen = harness.screen_size()
    expect(screen[0] >= 1800 and screen[1] >= 1000, "needs a screen of at least 1800 x 1000")

    players = [Player(run, programs, name, "127.0.0.%d" % (n + 2), lobbyd.port)
               for n, name in enumerate(("alice", "bob", "carol"))]
    alice, bob, carol = players
    # Lobby windows along the top, room windows along the bottom, side by side.
    columns = [20, 20 + 600, 20 + 1200]
    for player, x in zip(players, columns):
        player.start((x, 0))
    bob.client.wait_for_players(["alice", "bob", "carol"])

    # alice creates the room: CREATE, then the dialog (name, then max players).
    alice.client.create_room("Fun", 3)
    alice.wait_for_room((columns[0], screen[1] - 420), screen)
    alice.wait_for_room_players(["alice"])

    # bob and carol join by double-clicking the room's row.
    for player, x in ((bob, columns[1]), (carol, columns[2])):
        player.wait_for_rooms(["Fun [1/3]"] if player is bob else ["Fun [2/3]"])
        x0, y0, w, _ = harness.ROOM_LIST
        player.client.hands.click(x0 + w // 2, y0 + 6, repeat=2)
        player.wait_for_room((x, screen[1] - 420), screen)
    for player in players:
        player.wait_for_room_players(["alice", "bob", "carol"])

    alice.room_say("hi")
    for player in players:
        player.wait_for_room_pane("alice: hi\n")

    # LAUNCH: three stand-in games in one session of three.
    alice.room.click(*harness.centre(LAUNCH_BUTTON))
    games_in_one_session(players, 3)
    end_games(run)
    # The room window is modal, so a lobby pane is read once its player has left the room;
    # alice's "CREATE ROOM Fun" and "ROOMMAX 3" showed in lobbyd's log and the row "Fun [1/3]".

    # alice's client dies: bob becomes the host; the room goes on.
    alice.client.process.send_signal(signal.SIGKILL)
    alice.client.process.wait(10)
    bob.wait_for_room_pane("alice: hi\nYou are now the session host.\n")
    carol.wait_for_room_pane("alice: hi\nbob is now the session host.\n")
    for player in (bob, carol):
        player.wait_for_room_players(["bob", "carol"])

    # Since the launch every chat line is followed by "INROOM" (the games' ends sent one each).
    bob.room_say("again?")
    carol.wait_for_room_pane("alice: hi\nbob is now the session host.\nbob: again?\n")
    for player in (bob, carol):
        os.remove(player.game_log)
    bob.room.click(*harness.centre(LAUNCH_BUTTON))
    games_in_one_session((bob, carol), 2)
    end_games(run)

    # Everyone leaves with Escape; the room is gone from every list.
    for player in (bob, carol):
        player.room.keys("Escape")
        harness.wait_for(lambda: harness.window_gone(player.room.window), 10, "%s's room window to close" % player.name)
    for player in (bob, carol):
        player.wait_for_rooms([])

    lines, text = bob.sent_lines()
    # Each game's end sends "INROOM", and so does a chat line once the player has been in a game.
    # The first game's end is seen by its process watch, which may report it after alice's loss
    # made bob the host: between the two launches come the host change and two "INROOM"s.
    # The second game's end and Escape reach the client together: its "INROOM" may come before
    # "ROOMQUIT" or not at all (a player who has left the room is not "in the room"), never after.
    expect_in_order(lines, ["JOINROOM Fun", "INGAME", "ROOMHOST bob", "INGAME", "ROOMQUIT bob", "list rooms"], "bob")
    first, second = [n for n, line in enumerate(lines) if line == "INGAME"][:2]
    expect(lines[first:second].count("INROOM") == 2,
           "bob sent %r between his launches, not two INROOMs" % lines[first:second])
    quit_at = lines.index("ROOMQUIT bob")
    expect(lines[second + 1:quit_at].count("INROOM") <= 1, "bob sent %r after his second launch" % lines[second:])
    expect("INROOM" not in lines[quit_at:], "bob sent INROOM after leaving the room: %r" % lines[quit_at:])
    expect("DEBUG: SEND: ROOMHOST bobDEBUG: " in text, "the ROOMHOST line carried a line end")
    expect("DEBUG: SEND: ROOMQUIT bob\nDEBUG: SEND: list rooms\n" in text, "bob's leaving lines are apart")
    lines, text = carol.sent_lines()
    # carol never chatted after her launch: her "INROOM"s come from her games' ends, one each.
    expect_in_order(lines, ["JOINROOM Fun", "INGAME", "INROOM", "INGAME", "ROOMQUIT carol", "list rooms"], "carol")
    first, second = [n for n, line in enumerate(lines) if line == "INGAME"][:2]
    quit_at = lines.index("ROOMQUIT carol")
    # Bob leaves first, so carol may claim the host's role before she leaves too.
    expect(lines[first + 1:second] == ["INROOM"] and lines[second + 1:quit_at].count("INROOM") <= 1 and
           "INROOM" not in lines[quit_at:], "carol sent INROOM other than at her games' ends: %r" % lines)


if __name__ == "__main__":
    sys.exit(harness.main(room_test))
