"""The Windows installer under Wine, run silently as an administrator's script would:
corvelle-setup.exe /S installs the three programs with their DLLs and plugins under Program
Files, a Start-menu entry and an entry among the installed programs; the installed programs
run from that folder alone; the uninstaller /S takes all of it away again.

    installer_test.py CORVELLE_SETUP
"""
import os
import re
import sys

import harness
from harness import WinePrefix, expect

FOLDER = r"C:\Program Files\Corvelle"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvelle"


def installer_test(run):
    setup = os.path.abspath(sys.argv[1])
    expect(os.path.isfile(setup), "no installer at %s (the windows preset builds it where nsis is installed)" % setup)
    wine = WinePrefix(run)
    folder = wine.drive_c("Program Files", "Corvelle")
    start_menu = wine.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Corvelle")

    code, output = wine.call(setup, ["/S"], timeout=120)
    expect(code == 0, "corvelle-setup.exe /S ended with %s: %s" % (code, output))
    wine.wait()
    installed = os.listdir(folder) if os.path.isdir(folder) else []
    for name in ("corvelle.exe", "fetchwell.exe", "vantor-standin.exe", "uninstall.exe", "Qt6Core.dll"):
        expect(name in installed, "%s is not installed: %r" % (name, sorted(installed)))
    expect(os.path.isfile(os.path.join(folder, "platforms", "qwindows.dll")), "no platform plugin installed")
    expect(os.listdir(start_menu) == ["Corvelle.lnk"] if os.path.isdir(start_menu) else False,
           "no Start-menu entry")
    entry = wine.reg("query", UNINSTALL_KEY)
    expect(re.search(r"UninstallString\s+REG_SZ\s+\"%s\\uninstall.exe\"" % re.escape(FOLDER), entry),
           "the installed programs' entry reads %r" % entry)

    # Each program runs from the installed folder with what the installer put there (no WINEPATH).
    code, output = wine.call(FOLDER + r"\corvelle.exe", ["--version"])
    expect(code == 0 and re.fullmatch(r"corvelle \d+\.\d+\.\d+\s*", output), "corvelle.exe --version: %s %r" %
           (code, output))
    code, output = wine.call(FOLDER + r"\fetchwell.exe", ["--help"])
    expect(code == 0 and output.startswith("Usage: fetchwell "), "fetchwell.exe --help: %s %r" % (code, output))
    # Started by hand, the stand-in game opens Qt's windows platform (the plugin) and then
    # says it belongs to a game room.
    code, output = wine.call(FOLDER + r"\vantor-standin.exe", env={"QT_QPA_PLATFORM": "windows"})
    expect(code == 2 and "must be started from a game room." in output, "vantor-standin.exe: %s %r" % (code, output))

    # The uninstaller copies itself away to remove the folder: wait for every program to end.
    code, output = wine.call(FOLDER + r"\uninstall.exe", ["/S"])
    expect(code == 0, "uninstall.exe /S ended with %s: %s" % (code, output))
    wine.wait()
    expect(not os.path.exists(folder), "left installed: %r" % (os.listdir(folder) if os.path.isdir(folder) else folder))
    expect(not os.path.exists(start_menu), "the Start-menu entry is left")
    code, _ = wine.call("reg", ["query", UNINSTALL_KEY])
    expect(code != 0, "the installed programs' entry is left")


if __name__ == "__main__":
    sys.exit(harness.main(installer_test))
