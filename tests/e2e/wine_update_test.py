"""fetchwell.exe under Wine, updating a game installed in the prefix from the FTP fixture of
fetchwell's tests: corvelle.exe logs in with the outdated game's fingerprint and the lobby's
order starts fetchwell.exe, which on GO! installs the new game and keeps the old one as
fwl.tmp, and ends by itself; the next update, ordered directly, ends by itself with exit code 0;
then an order whose file arrives tampered is refused with the warning, and the installed game
stays as it was.

    wine_update_test.py WINDOWS_PROGRAMS LOBBYD FTP_SERVER_SCRIPT
"""
import os
import sys

import harness
from harness import Hands, WineCorvelle, WinePrefix, expect

OLD_GAME = b"vantor 1.0 for windows\n" + bytes(range(256)) * 300
NEW_GAME = b"vantor 1.1 for windows\n" + bytes(reversed(range(256))) * 900
NEWER_GAME = b"vantor 1.2 for windows\n" + bytes(range(256)) * 500
NEWEST_GAME = b"vantor 1.3 for windows\n" + bytes(range(256)) * 700
TAMPERED = NEWEST_GAME[:-1] + b"!"


def fetchwell_dialogs(wine, but=()):
    """The windows titled fetchwell of the fetchwell.exe processes in the prefix."""
    pids = wine.pids("fetchwell.exe")
    return [w for w in harness.find_windows("^fetchwell$") if w not in but and harness.window_pid(w) in pids]


def wine_update_test(run):
    windows_programs = os.path.abspath(sys.argv[1])
    lobbyd_program, ftp_script = (os.path.abspath(p) for p in sys.argv[2:4])
    expect(os.access(lobbyd_program, os.X_OK), "no Linux lobbyd at %s (build the default preset first)" %
           lobbyd_program)
    ftp, lobbyd, ftp_root = harness.lobby_with_update(run, lobbyd_program, ftp_script, NEW_GAME)
    wine = WinePrefix(run)

    # The lobby's order: corvelle.exe starts fetchwell.exe, which waits for GO!.
    wendy = WineCorvelle(wine, os.path.join(windows_programs, "corvelle.exe"), "wendy", lobbyd.port,
                         game=OLD_GAME).start()
    wendy.wait_for_lobby()
    lobbyd.wait_for_line(r'#1 sent the update order')
    dialog = harness.wait_for(lambda: fetchwell_dialogs(wine), 60, "fetchwell.exe's dialog")[0]
    expect(harness.read_file(wendy.game) == OLD_GAME, "the game changed before GO!")
    Hands(dialog).keys("Return")  # GO!, the default button
    harness.wait_for(lambda: harness.read_file(wendy.game) == NEW_GAME, 30, "the new game to be installed")
    harness.wait_for(lambda: harness.window_gone(dialog), 15, "fetchwell's dialog to close")
    # Started by corvelle.exe, so its exit code is not ours to read: it must end by itself.
    harness.wait_for(lambda: not wine.pids("fetchwell.exe"), 5, "fetchwell.exe to end after the update")
    expect(harness.read_file(os.path.join(wendy.home, "fwl.tmp")) == OLD_GAME, "the backup is not the old game")
    expect(sorted(os.listdir(wendy.game_dir)) == ["vantor.exe"], "left in the game folder: %r" %
           os.listdir(wendy.game_dir))
    expect(wendy.quit() == 0, "corvelle.exe ended with %s" % wendy.process.returncode)

    def order(fingerprint):
        text = "-FILE=vantor.exe -URL=%s -MD5=%s -REMOTEDIR=$VANTOR\\vantor.exe -EXECUTE=NO -DESC=update " % (
            ftp.url("vantor.exe"), fingerprint)
        fetchwell = wine.start("fetchwell.exe", os.path.join(windows_programs, "fetchwell.exe"), [text],
                               cwd=wendy.home)
        dialog = harness.wait_for(lambda: fetchwell_dialogs(wine), 60, "fetchwell.exe's dialog")[0]
        Hands(dialog).keys("Return")
        return fetchwell, dialog

    def ended(fetchwell, after):
        try:
            return fetchwell.wait(timeout=5)
        except harness.subprocess.TimeoutExpired:
            raise harness.Failure("fetchwell.exe did not end within 5 s after %s" % after)

    # The same update ordered directly, so its exit code can be read: it ends by itself, at once.
    harness.write_file(os.path.join(ftp_root, "vantor.exe"), NEWER_GAME)
    fetchwell, dialog = order(harness.md5_hex(NEWER_GAME))
    harness.wait_for(lambda: harness.read_file(wendy.game) == NEWER_GAME, 30, "the newer game to be installed")
    harness.wait_for(lambda: harness.window_gone(dialog), 15, "fetchwell's dialog to close")
    expect(ended(fetchwell, "the update") == 0, "fetchwell.exe ended with %s" % fetchwell.returncode)

    # An order whose file is not the one the server announced: refused, the game kept.
    harness.write_file(os.path.join(ftp_root, "vantor.exe"), TAMPERED)
    fetchwell, dialog = order(harness.md5_hex(NEWEST_GAME))
    warning = harness.wait_for(lambda: fetchwell_dialogs(wine, but=(dialog,)), 30, "the warning")[0]
    # A Windows message box copies its title, text and buttons with Ctrl+C.
    told = Hands(warning)
    text = harness.copy(told, "ctrl+c")
    expect(text is not None and "The file received does *NOT* match the" in text and
           "The original file is in tact." in text, "the warning reads %r" % text)
    told.keys("Return")
    harness.wait_for(lambda: harness.window_gone(dialog), 20, "fetchwell's dialog to close after the warning")
    expect(ended(fetchwell, "the refusal") == 0, "fetchwell.exe ended with %s" % fetchwell.returncode)
    expect(harness.read_file(wendy.game) == NEWER_GAME, "the refused file replaced the game")
    expect(sorted(os.listdir(wendy.game_dir)) == ["vantor.exe"], "left in the game folder: %r" %
           os.listdir(wendy.game_dir))


if __name__ == "__main__":
    sys.exit(harness.main(wine_update_test))
