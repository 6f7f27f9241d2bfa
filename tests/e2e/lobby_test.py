"""Two players in one lobby, on the real programs under X: both log in and see each other,
chat crosses both ways, a third client under a name in use is told so and asked for
another name, and when the server goes, the client reconnects by itself; a refusing server
chosen in OPTIONS then brings the Error dialog, which, opening while the pointer rests on QUIT,
takes a mouse click.

    lobby_test.py LOBBYD CORVELLE
"""
import os
import re
import socket
import sys

import harness
from harness import Corvelle, Lobbyd, expect

MOTD = "Welcome to the test lobby"
OPTIONS_BUTTON = (5, 280, 128, 35)


def lobby_test(run):
    lobbyd_program, corvelle_program = (os.path.abspath(p) for p in sys.argv[1:3])
    lobbyd = Lobbyd(run, lobbyd_program, "--name", "e2e lobby", "--motd", MOTD)
    version = harness.run_tool([lobbyd_program, "--version"]).split()[-1]
    greeting = (harness.banner("Server Identification", "\ne2e lobby %s\n" % version) +
                harness.banner("Message Of The Day", "\n%s\n" % MOTD))

    width, _ = harness.screen_size()
    expect(width >= 2 * 560 + 80, "needs a screen wide enough for two lobby windows side by side")
    home = harness.lobby_window_position(width)
    alice = Corvelle(run, corvelle_program, "alice", lobbyd.port).start()
    alice.wait_for_lobby()
    expect(harness.window_geometry(alice.window) == home + harness.LOBBY_WINDOW_SIZE,
           "the lobby window is at %s, not %s" % (harness.window_geometry(alice.window), home))
    # Both windows open at the same place: each player drags theirs aside.
    alice.hands.drag(harness.DRAG_SPOT, (-home[0] + 40, 0))
    alice.wait_for_pane(greeting)

    bob = Corvelle(run, corvelle_program, "bob", lobbyd.port).start()
    bob.wait_for_lobby()
    bob.hands.drag(harness.DRAG_SPOT, (width - home[0] - 560 - 40, 0))
    bob.wait_for_pane(greeting)

    alice.wait_for_players(["alice", "bob"])
    bob.wait_for_players(["alice", "bob"])

    alice.say("hello bob, <3 from alice")
    alice_line = "<alice> hello bob, <3 from alice\n"
    alice.wait_for_pane(greeting + alice_line)
    # The text travels with "<" and ">" as backquotes, and comes back as "<".
    bob.wait_for_pane(greeting + alice_line)
    bob.say("hi alice")
    bob.wait_for_pane(greeting + alice_line + "<bob> hi alice\n")
    alice.wait_for_pane(greeting + alice_line + "<bob> hi alice\n")

    # A third client under a name in use.
    other = Corvelle(run, corvelle_program, "alice", lobbyd.port, folder="third").start()
    lobbyd.wait_for_line(r'refused "alice": the name is in use')
    # The player is told, in the Error dialog, and reads the message by selecting it.
    error = harness.wait_for_window("^Error$", other.process.pid)
    told = harness.Hands(error)
    message = harness.copy(told, "ctrl+c", spot=(20, 20), clicks=3)
    expect(message == "That ID is already in use, please select another one.", "the Error dialog says %r" % message)
    told.keys("Return")
    # ... and asked for another name: Configure opens with the name empty and the server kept.
    configure = harness.wait_for_window("^Configure$", other.process.pid)
    asked = harness.Hands(configure)
    asked.type("carol")
    typed = harness.copy(asked, "ctrl+a", "ctrl+c")
    expect(typed == "carol", "the name field holds %r after typing carol into it" % typed)
    server = harness.copy(asked, "Tab", "ctrl+a", "ctrl+c")
    expect(server == "127.0.0.1:%d" % lobbyd.port, "the server field holds %r" % server)
    asked.keys("shift+Tab", "Return")
    harness.wait_for(lambda: harness.window_gone(configure), 10, "the Configure dialog to close")
    lobbyd.wait_for_line(r'logged in as "carol"')
    other.wait_for_lobby()
    alice.wait_for_players(["alice", "bob", "carol"])
    expect(b"userid=carol" in other.settings(), "the new name is not in the settings: %r" % other.settings())

    # QUIT ends a client cleanly, and the others see the player go.
    expect(bob.quit() == 0, "corvelle ended with %s" % bob.process.returncode)
    alice.wait_for_players(["alice", "carol"])
    # Alone with the server when it goes: every client's Error dialog, and the Configure dialog
    # after it, opens at the centre of the screen, so carol's would lie over alice's or under it.
    expect(other.quit() == 0, "corvelle ended with %s" % other.process.returncode)
    alice.wait_for_players(["alice"])

    # The server goes: after a login the client reconnects by itself, without a dialog.
    lobbyd.process.terminate()
    alice.wait_for_pane(lambda text: "Reconnecting in" in text, timeout=10)
    expect(not harness.find_windows("^Error$", alice.process.pid), "an Error dialog opened while reconnecting")
    # OPTIONS still opens; a server there that refuses runs the connect procedure, whose Error
    # dialog, coming up while alice's pointer rests on QUIT, takes a mouse click (OK stands at its
    # top right), and Configure comes next.
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    refused_port = refused.getsockname()[1]
    refused.close()
    alice.hands.click(*harness.centre(OPTIONS_BUTTON))
    options = harness.wait_for_window("^Configure$", alice.process.pid)
    asked = harness.Hands(options)
    asked.keys("ctrl+a")
    asked.type("alice")
    asked.keys("Tab", "ctrl+a")
    asked.type("127.0.0.1:%d" % refused_port)
    asked.keys("shift+Tab")
    alice.hands.point(*harness.centre(harness.QUIT_BUTTON))
    asked.keys("Return")
    error = harness.wait_for_window("^Error$", alice.process.pid)
    _, _, width, _ = harness.window_geometry(error)
    harness.Hands(error).point(width - 40, 22)
    under = int(re.search(r"window:(\d+)", harness.xdotool("getmouselocation")).group(1))
    expect(under == error, "the pointer on OK is over window %#x, not over alice's Error dialog %#x" %
           (under, error))
    harness.xdotool("click", 1)
    harness.wait_for(lambda: harness.window_gone(error), 10, "the Error dialog to close on a click of OK")
    configure = harness.wait_for(
        lambda: [w for w in harness.find_windows("^Configure$", alice.process.pid) if w != options], 10,
        "the connect procedure's Configure dialog")[0]
    harness.Hands(configure).keys("Escape")
    try:
        alice.process.wait(20)
    except harness.subprocess.TimeoutExpired:
        raise harness.Failure("corvelle alice did not end after Cancel")
    expect(alice.process.returncode == 0, "corvelle ended with %s" % alice.process.returncode)


if __name__ == "__main__":
    sys.exit(harness.main(lobby_test))
