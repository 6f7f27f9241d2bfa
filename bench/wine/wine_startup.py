"""corvelle.exe under Wine against the Linux corvelle, from the start of the process to its
lobby window being mapped on the X display (an X MapNotify event, read as it arrives), on the
same display and against the same Linux lobbyd. The two alternate, --runs times each, in one
Wine prefix whose wineserver stays up between runs (a player's second start); the first Wine
start, which also starts the wineserver, is printed on its own. Run under a display:

    xvfb-run -a -s "-screen 0 1920x1200x24" bench/wine/wine_startup.py \\
        build/windows/packaging/windows/stage/files build/default [--runs N]
"""
import argparse
import ctypes
import os
import select
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
TITLE = b"Corvelle Beta"


class MapWatch:
    """A connection to the display that hears of every top-level window being mapped."""

    def __init__(self):
        self.xlib = xlib = harness._xlib()
        xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        xlib.XPending.argtypes = [ctypes.c_void_p]
        xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        # A window may be gone by the time its title is read: that error is no reason to stop.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        xlib.XSetErrorHandler(self.on_error)
        self.display = xlib.XOpenDisplay(None)
        harness.expect(self.display, "cannot open the display")
        xlib.XSelectInput(self.display, xlib.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XFlush(self.display)
        self.event = (ctypes.c_long * 24)()

    def drain(self):
        while self.xlib.XPending(self.display):
            self.xlib.XNextEvent(self.display, self.event)

    def wait_for_title(self, title, timeout):
        """When the first window titled `title` was mapped. A window may get its title after it
        is mapped, so every mapped window is remembered and its title read until one matches."""
        end = time.monotonic() + timeout
        fd = self.xlib.XConnectionNumber(self.display)
        mapped = {}
        while time.monotonic() < end:
            while self.xlib.XPending(self.display):
                self.xlib.XNextEvent(self.display, self.event)
                if ctypes.c_int.from_buffer(self.event).value == MAP_NOTIFY:
                    # XMapEvent: type, serial, send_event, display, event, window
                    mapped.setdefault(self.event[5], time.monotonic())
            for window, when in sorted(mapped.items(), key=lambda item: item[1]):
                name = ctypes.c_char_p()
                if self.xlib.XFetchName(self.display, window, ctypes.byref(name)) and name.value == title:
                    return when
            select.select([fd], [], [], 0.01)
        raise harness.TimedOut("no window titled %r within %d s" % (title, timeout))


def time_start(watch, client):
    watch.drain()
    started = time.monotonic()
    client.start()
    mapped = watch.wait_for_title(TITLE, 60)
    return mapped - started


def end(client, wine=None):
    client.process.kill()
    client.process.wait()
    if wine is not None:
        harness.wait_for(lambda: not wine.pids("corvelle.exe"), 10, "corvelle.exe to end")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("windows_programs")
    parser.add_argument("linux_build")
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    options.linux_build = os.path.abspath(options.linux_build)
    if not os.environ.get("DISPLAY"):
        sys.exit("needs a display (run under xvfb-run)")
    run = harness.Run("wine-startup")
    try:
        keep = harness.hold_display()  # noqa: F841
        lobbyd = harness.Lobbyd(run, os.path.join(options.linux_build, "server", "lobbyd"))
        wine = harness.WinePrefix(run)
        # The wineserver stays up between runs until the run closes it (wineserver -k); the one
        # that made the prefix ends first.
        wine.wait()
        subprocess.run([wine.wineserver, "-p"], env=wine.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        watch = MapWatch()
        linux_program = os.path.join(options.linux_build, "client", "shell", "corvelle")
        windows_program = os.path.join(os.path.abspath(options.windows_programs), "corvelle.exe")
        linux_times, wine_times, first = [], [], None
        for n in range(options.runs + 1):
            windows = harness.WineCorvelle(wine, windows_program, "wine%d" % n, lobbyd.port)
            seconds = time_start(watch, windows)
            end(windows, wine)
            if n == 0:
                first = seconds
                continue
            wine_times.append(seconds)
            linux = harness.Corvelle(run, linux_program, "linux%d" % n, lobbyd.port)
            linux_times.append(time_start(watch, linux))
            end(linux)
        linux_median, wine_median = statistics.median(linux_times), statistics.median(wine_times)
        print("start -> lobby window mapped, %d runs each, interleaved" % options.runs)
        print("  linux corvelle        median %6.0f ms  (min %.0f, max %.0f)" %
              (linux_median * 1000, min(linux_times) * 1000, max(linux_times) * 1000))
        print("  corvelle.exe in Wine  median %6.0f ms  (min %.0f, max %.0f)" %
              (wine_median * 1000, min(wine_times) * 1000, max(wine_times) * 1000))
        print("  first Wine start (wineserver starting too): %.0f ms" % (first * 1000))
        print("  ratio Wine / Linux: %.2f" % (wine_median / linux_median))
    finally:
        run.close()


if __name__ == "__main__":
    main()
