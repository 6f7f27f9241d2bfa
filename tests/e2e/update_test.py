"""An outdated game, updated as the lobby orders, on the real programs under X: the login
gets the update order, fetchwell starts with the server's options, fetches the new game from
a local FTP server and installs it, and the next login is accepted without an order.

    update_test.py LOBBYD CORVELLE FETCHWELL FTP_SERVER_SCRIPT
"""
import os
import sys

import harness
from harness import Corvelle, expect

OLD_GAME = b"vantor 1.0\n" + bytes(range(256)) * 400
NEW_GAME = b"vantor 1.1\n" + bytes(reversed(range(256))) * 1200


def process_arguments(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
        return [part.decode() for part in cmdline.read().split(b"\0")[:-1]]


def update_test(run):
    lobbyd_program, corvelle_program, fetchwell_program, ftp_script = (os.path.abspath(p) for p in sys.argv[1:5])
    ftp, lobbyd, _ = harness.lobby_with_update(run, lobbyd_program, ftp_script, NEW_GAME)

    # The lobby client finds fetchwell on its PATH and starts it in its own folder.
    carol = Corvelle(run, corvelle_program, "carol", lobbyd.port, game=OLD_GAME, args=["-debug"],
                     path_dirs=[os.path.dirname(fetchwell_program)]).start()
    carol.wait_for_lobby()
    lobbyd.wait_for_line(r'#1 sent the update order')

    # The dialog of the fetchwell that this test's lobby client started.
    dialog = harness.wait_for(lambda: [w for w in harness.find_windows("^fetchwell$")
                                       if harness.window_pid(w) in run.marked_pids()], 30, "fetchwell's dialog")[0]
    fetchwell_pid = harness.window_pid(dialog)
    arguments = process_arguments(fetchwell_pid)
    expect(os.path.realpath(arguments[0]) == os.path.realpath(fetchwell_program),
           "another program was started: %r" % arguments)
    expect(arguments[1:] == ["-FILE=vantor.exe -URL=%s -MD5=%s -REMOTEDIR=$VANTOR\\vantor.exe -EXECUTE=NO "
                             "-DESC=update " % (ftp.url("vantor.exe"), harness.md5_hex(NEW_GAME))],
           "fetchwell's command line is %r" % arguments)
    expect(harness.read_file(carol.game) == OLD_GAME, "the game changed before GO!")

    # GO!, the default button.
    harness.Hands(dialog).keys("Return")
    harness.wait_for(lambda: harness.read_file(carol.game) == NEW_GAME, 20, "the new game to be installed")
    harness.wait_for(lambda: harness.window_gone(dialog), 15, "fetchwell's dialog to close")
    harness.wait_for(lambda: not harness.alive(fetchwell_pid), 15, "fetchwell to end")
    expect(harness.read_file(os.path.join(carol.home, "fwl.tmp")) == OLD_GAME, "the backup is not the old game")
    expect(sorted(os.listdir(carol.game_dir)) == ["vantor.exe"], "left in the game folder: %r" %
           os.listdir(carol.game_dir))

    # The player quits and starts again: the updated game's fingerprint needs no order.
    expect(carol.quit() == 0, "corvelle ended with %s" % carol.process.returncode)
    carol.start()
    carol.wait_for_lobby()
    lobbyd.wait_for_line(r'#2 logged in as "carol"')
    carol.wait_for_players(["carol"])
    # In debug mode the pane shows every chunk received: the acceptance and the lists, no order.
    pane = carol.wait_for_pane(lambda text: "<HELLO>\nOK" in text and "<PLAYERLIST>" in text)
    expect("<FETCHWELL>" not in pane, "the second login got an update order: %r" % pane)
    expect("#2 sent the update order" not in lobbyd.log(), "lobbyd sent a second order")
    expect(not harness.find_windows("^fetchwell$"), "fetchwell showed again")


if __name__ == "__main__":
    sys.exit(harness.main(update_test))
