"""A player who waits in the background is called back, on the real programs under X with a
real notification daemon (dunst) on a private session bus: ann ignores bob in the lobby, and
his line never reaches her pane; ann opens a room and turns to bob's window; bob's join sets
the urgency hint on ann's room window and shows one notification, whose click brings her room
window back; bob's line that names ann is drawn in the mention colour and calls her; ann's
LAUNCH, her death (bob becomes the host) and the server's end each call bob, who is in the
background, and never ann at her window, and bob, whose sounds are muted, asks for silent ones; after the SIGKILL ann's chat log holds the lines with their stamps; her
ignore list survives the restart.

    attention_test.py LOBBYD CORVELLE VANTOR_STANDIN
"""
import json
import os
import re
import shutil
import signal
import sys

import harness
import room_test
from harness import Failure, Lobbyd, expect

DUNST_CONFIG = """[global]
    timeout = 0
    mouse_left_click = do_action, close_current
    origin = top-right
    offset = 10x10
    width = 300
    font = Monospace 9
"""
MENTION_COLOUR = (0xff, 0xb3, 0x2e)


class NotificationDaemon:
    """A session bus of the test's own and dunst serving the notification service on it."""

    def __init__(self, run):
        self.bus = run.start("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"])
        self.address = harness.wait_for(lambda: self._address(run), 10, "the session bus")
        config = run.path("dunstrc")
        harness.write_file(config, DUNST_CONFIG.encode())
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.dunst = run.start("dunst", ["dunst", "-config", config], env=self.env)
        # What the programs ask of the service, hints included.
        self.monitor = run.start("dbus-monitor", ["dbus-monitor", "--address", self.address,
                                                  "type='method_call',interface='org.freedesktop.Notifications',"
                                                  "member='Notify'"])
        # Asked without starting it: a dunstctl call before dunst has the name would have the
        # bus start a second dunst.
        harness.wait_for(self._serving, 10, "dunst on the bus")

    def _serving(self):
        out = harness.run_tool(["dbus-send", "--bus=" + self.address, "--print-reply=literal",
                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"])
        return out is not None and "true" in out

    def _address(self, run):
        line = run.log(self.bus).split("\n", 1)
        return line[0] if len(line) > 1 and line[0].startswith("unix:") else None

    def ctl(self, *args):
        # dunstctl finds the bus in its environment.
        saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        try:
            return harness.run_tool(["dunstctl"] + list(args), timeout=5)
        finally:
            if saved is None:
                del os.environ["DBUS_SESSION_BUS_ADDRESS"]
            else:
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved

    def count(self, which):
        out = self.ctl("count", which)
        return int(out.strip()) if out and out.strip().isdigit() else -1

    def history_bodies(self):
        data = json.loads(self.ctl("history") or '{"data": [[]]}')
        return [entry["body"]["data"] for entry in data["data"][0]]

    def silent_bodies(self, run):
        """The bodies of the notifications that asked for no sound of their own."""
        calls = run.log(self.monitor).split("method call")[1:]
        bodies = []
        for call in calls:
            strings = re.findall(r'string "((?:[^"\\]|\\.)*)"', call)
            if "suppress-sound" in strings and len(strings) > 3:
                bodies.append(strings[3])  # app name, icon, summary, body, actions, hints
        return bodies

    def window(self):
        found = harness.run_tool(["xdotool", "search", "--onlyvisible", "--class", "Dunst"], timeout=5)
        return int(found.split()[0]) if found and found.split() else None


def urgent(window):
    """The window asks for attention: the urgency hint of its WM_HINTS, or the demands-attention
    state where a window manager keeps one."""
    hints = harness.run_tool(["xprop", "-id", str(window), "WM_HINTS", "_NET_WM_STATE"]) or ""
    return "urgency hint bit is set" in hints or "_NET_WM_STATE_DEMANDS_ATTENTION" in hints


def amber_pixels(rows):
    return sum(1 for row in rows for (r, g, b) in row if r > 200 and 120 < g < 200 and b < 90)


def attention_test(run):
    for tool in ("dbus-daemon", "dbus-send", "dbus-monitor", "dunst", "dunstctl", "xprop"):
        if not shutil.which(tool):
            print("needs %s" % tool)
            sys.exit(harness.SKIP)
    programs = tuple(os.path.abspath(p) for p in sys.argv[1:4])
    daemon = NotificationDaemon(run)
    lobbyd = Lobbyd(run, programs[0], "--name", "e2e lobby")
    screen = harness.screen_size()
    expect(screen[0] >= 1200 and screen[1] >= 900, "needs a screen of at least 1200 x 900")

    players = [room_test.Player(run, programs, name, "127.0.0.%d" % (n + 2), lobbyd.port)
               for n, name in enumerate(("ann", "bob"))]
    ann, bob = players
    # bob has muted his sounds: his notifications must not make any either.
    conf = os.path.join(bob.client.config_home, "Quellmark", "Corvelle.conf")
    harness.write_file(conf, harness.read_file(conf) + b"\n[sound]\nmute=true\n")
    for player in players:
        player.client.extra_env.update(DBUS_SESSION_BUS_ADDRESS=daemon.address,
                                       XDG_DATA_HOME=os.path.join(player.client.home, "data"))
    columns = [20, 620]
    for player, x in zip(players, columns):
        player.start((x, 0))
    ann.client.wait_for_players(["ann", "bob"])

    # Ignored: the line arrives (the debug echo shows its bytes) but never shows as chat.
    ann.client.say("/ignore bob")
    bob.client.say("secret plan")
    ann.client.wait_for_pane(lambda text: "DEBUG: RECV: " in text and "bob> secret plan" in text)
    ann.client.say("/ignored")
    text = ann.client.wait_for_pane(lambda text: text.endswith("Ignored: bob\n"))
    expect("<bob> secret plan" not in text, "the ignored line reached ann's pane: %r" % text)
    expect("DEBUG: hid a chat line: bob is ignored\n" in text, "debug mode did not say why: %r" % text)
    ann.client.say("/unignore bob")
    ann.client.say("/ignore cy")

    # ann opens a room, then turns to bob's window.
    ann.client.create_room("Den")
    ann.wait_for_room((columns[0], screen[1] - 420), screen)
    ann.wait_for_room_players(["ann"])
    bob.wait_for_rooms(["Den [1/8]"])
    expect(not urgent(ann.room.window), "ann's room window asks for attention before anyone came")
    expect(daemon.count("displayed") == 0, "a notification showed before anyone came")

    # bob joins while his own window has the focus.
    x0, y0, w, _ = harness.ROOM_LIST
    bob.client.hands.click(x0 + w // 2, y0 + 6, repeat=2)
    bob.wait_for_room((columns[1], screen[1] - 420), screen)
    harness.wait_for(lambda: daemon.count("displayed") == 1, 15, "one notification")
    harness.wait_for(lambda: urgent(ann.room.window), 10, "the urgency hint on ann's room window")

    # A click on the notification brings ann's room window back.
    popup = harness.wait_for(daemon.window, 10, "dunst's window")
    px, py, pw, ph = harness.window_geometry(popup)
    harness.move_pointer(px + pw // 2, py + ph // 2)
    harness.xdotool("click", 1)
    focused = lambda: harness.run_tool(["xdotool", "getwindowfocus"], timeout=5) or ""
    harness.wait_for(lambda: focused().strip() == str(ann.room.window), 10, "ann's room window to take the focus")
    expect(daemon.history_bodies() == ["bob joined the room Den."], "the notifications were %r" %
           daemon.history_bodies())

    # A line naming ann is drawn in the mention colour; the one before it is not. (Reading the
    # pane selects all of it; a click drops the selection, whose colours would hide the line's.)
    ox, oy = ann.room.origin()
    px, py, pw, ph = room_test.ROOM_OUTPUT
    pane = (ox + px, oy + py, pw, ph)

    def pane_pixels():
        ann.room.click(px + pw // 2, py + ph - 10)
        return amber_pixels(harness.screen_pixels(None, pane))
    bob.room_say("plain words")
    ann.wait_for_room_pane("bob: plain words\n")
    expect(pane_pixels() == 0, "a line without ann's name is in the mention colour")
    # bob's typing has taken the focus: the mention calls ann too.
    bob.room_say("ANN, ready?")
    ann.wait_for_room_pane("bob: plain words\nbob: ANN, ready?\n")
    harness.wait_for(lambda: daemon.count("displayed") == 1, 15, "ann's notification of the mention")
    harness.wait_for(lambda: pane_pixels() > 20, 5, "the mention colour")

    # ann's LAUNCH while bob's windows are in the background calls bob; ann, at her window, is not.
    ann.room.click(*harness.centre(room_test.LAUNCH_BUTTON))
    harness.wait_for(lambda: daemon.count("displayed") == 2, 15, "bob's notification of the launch")
    room_test.games_in_one_session(players, 2)
    room_test.end_games(run)

    # Killed at once: bob is called as the new host; ann's log holds every line it had shown,
    # with its stamp.
    ann.client.process.send_signal(signal.SIGKILL)
    ann.client.process.wait(10)
    harness.wait_for(lambda: daemon.count("displayed") == 3, 15, "bob's notification of the host role")
    logs = os.path.join(ann.client.home, "data", "Quellmark", "Corvelle", "chatlogs")
    files = os.listdir(logs) if os.path.isdir(logs) else []
    expect(len(files) == 1 and files[0].startswith("127.0.0.1_%d_" % lobbyd.port), "the logs are %r" % files)
    lines = harness.read_file(os.path.join(logs, files[0])).decode().splitlines()
    stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
    expected = [r"\[room Den\] bob: plain words", r"\[room Den\] bob: ANN, ready\?"]
    expect(len(lines) == 2 and all(re.fullmatch(stamp + e, l) for e, l in zip(expected, lines)),
           "the log reads %r" % lines)

    # The settings survive a restart.
    ann.client.start()
    ann.client.wait_for_lobby()
    ann.client.say("/ignored")
    ann.client.wait_for_pane(lambda text: text.endswith("Ignored: cy\n"))

    # The server goes for good: bob, in the background, is called; ann, typing, is not.
    lobbyd.process.terminate()
    lobbyd.process.wait(10)
    harness.wait_for(lambda: daemon.count("displayed") == 4, 15, "bob's notification of the lost connection")
    expect(daemon.ctl("close-all") is not None, "dunstctl close-all failed")
    server = "127.0.0.1:%d" % lobbyd.port
    # One of each kind, each to the player who was away.
    expected = ["bob joined the room Den.", "bob: ANN, ready?", "The game in Den is starting.",
                "You are now the host of Den.", "The connection to %s is lost." % server]
    bodies = harness.wait_for(lambda: (lambda b: b if len(b) == len(expected) else None)(daemon.history_bodies()),
                              5, "every notification in dunst's history")
    expect(sorted(bodies) == sorted(expected), "the notifications were %r, not %r" % (bodies, expected))
    silent = daemon.silent_bodies(run)
    expect(sorted(silent) == sorted(expected[2:]), "the silent notifications were %r" % silent)


if __name__ == "__main__":
    sys.exit(harness.main(attention_test))
