"""A game installed in a Wine prefix, found and updated without any set-up: no installation
records of our own, only what the game's installer wrote into the prefix's registry. The lobby
client logs in with that game's fingerprint, and fetchwell installs the lobby's update into
the prefix's game folder.

    wine_test.py LOBBYD CORVELLE FETCHWELL FTP_SERVER_SCRIPT
"""
import os
import sys

import harness
from harness import Corvelle, expect

OLD_GAME = b"vantor 1.0 in wine\n" + bytes(range(256)) * 300
NEW_GAME = b"vantor 1.1 in wine\n" + bytes(reversed(range(256))) * 900


def make_prefix(prefix):
    """A prefix as Wine lays it out, with the records a 32-bit installer leaves in a 64-bit one."""
    game = os.path.join(prefix, "drive_c", "Program Files (x86)", "Vantor", "vantor.exe")
    harness.write_file(game, OLD_GAME)
    os.makedirs(os.path.join(prefix, "dosdevices"))
    os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
    harness.write_file(os.path.join(prefix, "system.reg"), b"".join([
        b"WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n",
        b"[Software\\\\Wow6432Node\\\\Quellmark\\\\Vantor\\\\Retail] 1735000000\n",
        b"#time=1db55aa00000000\n",
        b"\"Path\"=\"C:\\\\PROGRAM FILES (X86)\\\\Vantor\"\n",
        b"\"Version\"=dword:00000100\n\n"]))
    return game


def wine_test(run):
    lobbyd_program, corvelle_program, fetchwell_program, ftp_script = (os.path.abspath(p) for p in sys.argv[1:5])
    prefix = run.path("wine prefix")
    game = make_prefix(prefix)
    _, lobbyd, _ = harness.lobby_with_update(run, lobbyd_program, ftp_script, NEW_GAME)

    dana = Corvelle(run, corvelle_program, "dana", lobbyd.port, args=["-debug"],
                    path_dirs=[os.path.dirname(fetchwell_program)])
    os.remove(os.path.join(dana.config_dirs, "Quellmark", "Vantor.conf"))  # only the prefix's records
    os.environ["WINEPREFIX"] = prefix  # the client, and the fetchwell it starts
    dana.start()
    dana.wait_for_lobby()
    dana.wait_for_pane(lambda text: "DEBUG: SEND: login:dana:%s" % harness.md5_hex(OLD_GAME) in text)
    lobbyd.wait_for_line(r'#1 sent the update order')

    dialog = harness.wait_for(lambda: [w for w in harness.find_windows("^fetchwell$")
                                       if harness.window_pid(w) in run.marked_pids()], 30, "fetchwell's dialog")[0]
    harness.Hands(dialog).keys("Return")  # GO!
    harness.wait_for(lambda: harness.read_file(game) == NEW_GAME, 20, "the new game in the prefix")
    harness.wait_for(lambda: harness.window_gone(dialog), 15, "fetchwell's dialog to close")
    expect(sorted(os.listdir(os.path.dirname(game))) == ["vantor.exe"],
           "left in the game folder: %r" % os.listdir(os.path.dirname(game)))


if __name__ == "__main__":
    sys.exit(harness.main(wine_test))
