"""What the end-to-end tests drive the real programs with: their processes, private settings
folders, an FTP server, and a player's hands and eyes on the X display (xdotool for keys and
clicks, xclip to read what the player copied, libX11 to read what the screen shows). Python 3
standard library only."""
import ctypes
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

# The lobby window's pixel layout, in its client area: (x, y, width, height).
LOBBY_WINDOW_SIZE = (560, 420)
OUTPUT_PANE = (140, 60, 280, 305)
CHAT_INPUT = (140, 370, 415, 20)
PLAYER_LIST = (5, 75, 108, 197)
ROOM_LIST = (425, 75, 108, 288)
CREATE_BUTTON = (5, 315, 128, 35)
QUIT_BUTTON = (5, 350, 128, 35)
# A spot of bare background in the title band, where a press starts dragging the window.
DRAG_SPOT = (300, 30)
# The column of the player list's state images, left of the names, and each state's colour.
PLAYER_IMAGES = (5, 75, 16, 197)
STATE_COLOURS = {"in the lobby": (0x56, 0xb4, 0xe9), "in a room": (0xe6, 0x9f, 0x00),
                 "in a game": (0xf0, 0xe4, 0x42)}


class Failure(Exception):
    pass


class TimedOut(Failure):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def lobby_window_position(screen_width):
    """Where the lobby window opens: both coordinates come from the screen width."""
    half = screen_width // 2
    return (half - 240, half - 320)


def centre(rect):
    x, y, w, h = rect
    return (x + w // 2, y + h // 2)


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


def wait_for(condition, timeout, what):
    """Polls condition until it returns a true value, which is returned; Failure after
    timeout seconds, naming what was awaited."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise TimedOut("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.1)


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_driver():
    # A driver killed by CTest's time-out takes its children along.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Run:
    """One test's world: a temporary folder, the processes started in it, and a marker in
    their environment that also finds the processes they start in turn (fetchwell is started
    detached by the lobby client). close() ends every one of them."""

    def __init__(self, name):
        self.folder = tempfile.mkdtemp(prefix="corvelle-e2e-%s-" % name)
        self.marker = "CORVELLE_E2E_RUN=" + os.path.basename(self.folder)
        self.processes = []
        self.cleanups = []  # called first by close(), last added first

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def start(self, name, argv, env=None, cwd=None):
        environment = dict(os.environ if env is None else env)
        key, value = self.marker.split("=", 1)
        environment[key] = value
        log = open(self.path("%02d-%s.log" % (len(self.processes), name)), "wb")
        process = subprocess.Popen(argv, env=environment, cwd=cwd or self.folder, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, preexec_fn=_die_with_driver)
        process.log_path = log.name
        process.name = name
        log.close()
        self.processes.append(process)
        return process

    def log(self, process):
        with open(process.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def marked_pids(self):
        """Processes carrying this run's marker, the detached ones included."""
        pids = []
        needle = self.marker.encode() + b"\0"
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as environ:
                    if needle in environ.read():
                        pids.append(int(entry))
            except OSError:
                pass
        return pids

    def close(self, keep_logs=False):
        for cleanup in reversed(self.cleanups):
            cleanup()
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        end = time.monotonic() + 5
        for process in self.processes:
            try:
                process.wait(max(0.1, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # What they started in turn and left behind (a detached fetchwell).
        strays = self.marked_pids()
        for pid in strays:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            wait_for(lambda: not any(alive(pid) for pid in strays), 5, "stray processes to end")
        except TimedOut:
            pass
        if keep_logs:
            for process in self.processes:
                sys.stderr.write("---- %s (exit %s)\n%s\n" % (process.name, process.returncode, self.log(process)))
        shutil.rmtree(self.folder, ignore_errors=True)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def run_tool(argv, timeout=10):
    """A tool's standard output, or None when it failed or did not finish in time."""
    try:
        done = subprocess.run(argv, capture_output=True, timeout=timeout)
    except (subprocess.TimeoutExpired, OSError):
        return None
    if done.returncode != 0:
        return None
    return done.stdout.decode("utf-8", "replace")


def xdotool(*args):
    output = run_tool(["xdotool"] + [str(a) for a in args])
    if output is None:
        raise Failure("xdotool %s failed" % " ".join(str(a) for a in args))
    return output


def screen_size():
    width, height = xdotool("getdisplaygeometry").split()
    return int(width), int(height)


def find_windows(name, pid=None):
    """Visible windows whose title matches the regular expression name, of one process."""
    args = ["xdotool", "search", "--all", "--onlyvisible"]
    if pid is not None:
        args += ["--pid", str(pid)]
    args += ["--name", name]
    output = run_tool(args, timeout=5)
    return [int(w) for w in output.split()] if output else []


def wait_for_window(name, pid=None, timeout=20):
    found = wait_for(lambda: find_windows(name, pid), timeout, "a window titled %r" % name)
    return found[0]


def window_gone(window):
    """True once the window is no longer shown (closed, hidden or destroyed)."""
    shown = run_tool(["xdotool", "search", "--onlyvisible", "--name", ""], timeout=5)
    return shown is not None and str(window) not in shown.split()


def window_geometry(window):
    output = xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in output.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def window_pid(window):
    return int(xdotool("getwindowpid", window).strip())


def move_pointer(x, y):
    # xdotool's own --sync waits for ever when the pointer is already there.
    xdotool("mousemove", x, y)
    wait_for(lambda: re.match(r"x:(-?\d+) y:(-?\d+)", xdotool("getmouselocation")).groups() == (str(x), str(y)),
             5, "the pointer to reach (%d, %d)" % (x, y))


class Hands:
    """A player's mouse and keyboard on one window. Without a window manager the keyboard
    goes to the window under the pointer or the one given the input focus, so every action
    first puts the pointer on the window and the focus in it."""

    def __init__(self, window):
        self.window = window

    def origin(self):
        x, y, _, _ = window_geometry(self.window)
        return x, y

    def point(self, x, y):
        ox, oy = self.origin()
        move_pointer(ox + x, oy + y)
        xdotool("windowfocus", "--sync", self.window)

    def click(self, x, y, repeat=1):
        self.point(x, y)
        xdotool("click", "--repeat", repeat, "--delay", 80, 1)

    def keys(self, *names):
        xdotool("windowfocus", "--sync", self.window)
        for name in names:
            xdotool("key", "--clearmodifiers", name)

    def type(self, text):
        xdotool("windowfocus", "--sync", self.window)
        xdotool("type", "--clearmodifiers", "--delay", 15, text)

    def drag(self, start, by):
        """Presses at a point of the window, moves the pointer by (dx, dy) in steps and lets
        go; waits until the window has followed."""
        ox, oy = self.origin()
        x, y = ox + start[0], oy + start[1]
        move_pointer(x, y)
        xdotool("mousedown", 1)
        steps = 8
        for step in range(1, steps + 1):
            move_pointer(x + by[0] * step // steps, y + by[1] * step // steps)
            time.sleep(0.03)
        xdotool("mouseup", 1)
        target = (ox + by[0], oy + by[1])
        wait_for(lambda: self.origin() == target, 10, "the window to be dragged to %s" % (target,))


def list_rows(hands, rect):
    """A list's rows as the player reads them: the first row clicked, then Down row by row,
    copying each one, until the current row stays put. An empty list copies nothing."""
    x, y, w, _ = rect
    rows = []
    text = copy(hands, "ctrl+c", spot=(x + w // 2, y + 6), timeout=2)
    while text is not None and text not in rows and len(rows) < 50:
        rows.append(text)
        text = copy(hands, "Down", "ctrl+c")
    return rows


def clipboard():
    return run_tool(["xclip", "-o", "-selection", "clipboard"], timeout=5)


_PLACEHOLDER = "corvelle-e2e: nothing copied yet"


def copy(hands, *keys, spot=None, clicks=1, timeout=5):
    """What the player gets on the clipboard by clicking a spot of the window (optional) and
    pressing keys, the last of which copies; None when nothing was copied within timeout.
    The clipboard first holds a placeholder of ours, so that what was there before the keys
    is never taken for the copy."""
    holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_driver)
    try:
        holder.stdin.write(_PLACEHOLDER.encode())
        holder.stdin.close()
        wait_for(lambda: clipboard() == _PLACEHOLDER, 5, "the placeholder on the clipboard")
        if spot is not None:
            hands.click(*spot, repeat=clicks)
        hands.keys(*keys)

        def copied():
            text = clipboard()
            return [text] if text is not None and text != _PLACEHOLDER else None
        try:
            return wait_for(copied, timeout, "a copy")[0]
        except TimedOut:
            return None
    finally:
        # It ends by itself once another program owns the clipboard.
        if holder.poll() is None:
            holder.kill()
        holder.wait()


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def read_file(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError:
        return None


def write_ini(path, sections):
    lines = []
    for section, entries in sections.items():
        lines.append("[%s]" % section)
        lines += ["%s=%s" % item for item in entries.items()]
        lines.append("")
    write_file(path, "\n".join(lines).encode())


class Lobbyd:
    """lobbyd on 127.0.0.1 (or listen) and a free port; prefix runs it elsewhere (a namespace)."""

    def __init__(self, run, program, *options, listen="127.0.0.1", prefix=()):
        self.process = run.start("lobbyd", list(prefix) + [program, "--listen", listen, "--port", "0"] +
                                 list(options))
        self.run = run
        found = wait_for(lambda: re.search(r"listening on [^\s]*:(\d+)", run.log(self.process)) or
                         self._exited(), 15, "lobbyd to listen")
        self.port = int(found.group(1))

    def _exited(self):
        if self.process.poll() is not None:
            raise Failure("lobbyd ended: %s" % self.run.log(self.process))
        return None

    def log(self):
        return self.run.log(self.process)

    def wait_for_line(self, pattern, timeout=20):
        return wait_for(lambda: re.search(pattern, self.log()), timeout, "lobbyd to log %r" % pattern)


class FtpServer:
    """The FTP fixture of fetchwell's tests, serving root anonymously on 127.0.0.1."""

    def __init__(self, run, script, root):
        self.process = run.start("ftp", ["/usr/bin/python3", script, root])
        self.run = run
        first = wait_for(lambda: self._port(), 15, "the FTP server to listen")
        self.port = first

    def _port(self):
        if self.process.poll() is not None:
            raise Failure("the FTP server ended: %s" % self.run.log(self.process))
        line = self.run.log(self.process).split("\n", 1)
        return int(line[0]) if len(line) > 1 and line[0].isdigit() else None

    def url(self, name):
        return "ftp://127.0.0.1:%d/%s" % (self.port, name)


def lobby_with_update(run, lobbyd_program, ftp_script, new_game):
    """The FTP fixture serving new_game as vantor.exe, and lobbyd ordering it for every game
    with another fingerprint, into the game's folder: (FTP server, lobbyd, the FTP root)."""
    ftp_root = run.path("ftp")
    write_file(os.path.join(ftp_root, "vantor.exe"), new_game)
    ftp = FtpServer(run, ftp_script, ftp_root)
    lobbyd = Lobbyd(run, lobbyd_program, "--update-fingerprint", md5_hex(new_game), "--update-file",
                    "vantor.exe", "--update-url", ftp.url("vantor.exe"), "--update-destination",
                    "$VANTOR\\vantor.exe")
    return ftp, lobbyd, ftp_root


class Corvelle:
    """One player's lobby client: its own settings folder (server and player name), its own
    installation records pointing at a game folder with vantor.exe, started in its own folder."""

    def __init__(self, run, program, name, server_port, game=b"vantor build 1\n", args=(), path_dirs=(),
                 folder=None, env=None, server_host="127.0.0.1", prefix=()):
        self.run = run
        self.prefix = list(prefix)  # runs the client elsewhere, e.g. inside a network namespace
        self.extra_env = dict(env or {})
        self.name = name
        self.label = folder or name
        self.home = run.path(self.label)
        self.config_home = os.path.join(self.home, "config")
        self.config_dirs = os.path.join(self.home, "system")
        self.game_dir = os.path.join(self.home, "game")
        self.game = os.path.join(self.game_dir, "vantor.exe")
        write_ini(os.path.join(self.config_home, "Quellmark", "Corvelle.conf"),
                  {"connection": {"server": "%s:%d" % (server_host, server_port), "userid": name}})
        write_ini(os.path.join(self.config_dirs, "Quellmark", "Vantor.conf"),
                  {"Vantor": {"Path": self.game_dir}})
        write_file(self.game, game)
        self.program = program
        self.args = list(args)
        self.path_dirs = list(path_dirs)
        self.process = None
        self.window = None
        self.hands = None

    def settings(self):
        return read_file(os.path.join(self.config_home, "Quellmark", "Corvelle.conf")) or b""

    def start(self):
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = self.config_home
        env["XDG_CONFIG_DIRS"] = self.config_dirs
        env["QT_QPA_PLATFORM"] = "xcb"
        env["PATH"] = os.pathsep.join(self.path_dirs + [env.get("PATH", "")])
        for unwanted in ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "BROWSER"):
            env.pop(unwanted, None)
        if not env.get("DBUS_SESSION_BUS_ADDRESS"):
            # Without a session bus, the accessibility bridge's first look for one forks a helper
            # to start a bus, while the program's own threads run; a forked child of a sanitizer
            # build can stay stuck on the allocator's lock there. A bus that is not there is
            # what such a machine has, without the fork.
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + self.run.path("no-session-bus")
        env.update(self.extra_env)
        self.process = self.run.start("corvelle-" + self.label, self.prefix + [self.program] + self.args, env=env,
                                      cwd=self.home)
        return self

    def wait_for_lobby(self, timeout=30):
        def shown():
            if self.process.poll() is not None:
                raise Failure("corvelle %s ended: %s" % (self.name, self.run.log(self.process)))
            return find_windows("^Corvelle Beta$", self.process.pid)
        self.window = wait_for(shown, timeout, "%s's lobby window" % self.name)[0]
        self.hands = Hands(self.window)
        return self.window

    def pane_text(self):
        return copy(self.hands, "ctrl+a", "ctrl+c", spot=centre(OUTPUT_PANE))

    def wait_for_pane(self, expected, timeout=20):
        """Copies the output pane until it reads exactly expected (a text or a test)."""
        test = expected if callable(expected) else (lambda text: text == expected)
        last = [None]

        def matches():
            last[0] = self.pane_text()
            return last[0] is not None and test(last[0])
        try:
            wait_for(matches, timeout, "%s's output pane" % self.name)
        except TimedOut:
            raise Failure("%s's output pane reads %r, not %r" % (self.name, last[0], expected))
        return last[0]

    def player_rows(self):
        return list_rows(self.hands, PLAYER_LIST)

    def player_states(self):
        """How many players the player list shows in each state, counted from its images."""
        x, y = self.hands.origin()
        left, top, w, h = PLAYER_IMAGES
        rows = screen_pixels(os.environ.get("DISPLAY"), (x + left, y + top, w, h))
        return {state: count_images(rows, colour) for state, colour in STATE_COLOURS.items()}

    def wait_for_players(self, names, timeout=20):
        last = [None]

        def matches():
            last[0] = self.player_rows()
            return last[0] == names
        try:
            wait_for(matches, timeout, "%s's player list" % self.name)
        except TimedOut:
            raise Failure("%s's player list reads %r, not %r" % (self.name, last[0], names))

    def create_room(self, name, max_players=None):
        """CREATE, then the dialog: the room's name and, when given, its maximum of players;
        returns once the dialog has closed."""
        self.hands.click(*centre(CREATE_BUTTON))
        create = wait_for_window("^Create New GameRoom$", self.process.pid)
        hands = Hands(create)
        hands.keys("ctrl+a")
        hands.type(name)
        if max_players is not None:
            hands.keys("Tab", "ctrl+a")
            hands.type(str(max_players))
        hands.keys("Return")
        wait_for(lambda: window_gone(create), 10, "the Create dialog to close")

    def say(self, text):
        self.hands.click(*centre(CHAT_INPUT))
        self.hands.type(text)
        self.hands.keys("Return")

    def quit(self, timeout=20):
        self.hands.click(*centre(QUIT_BUTTON))
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("corvelle %s did not end after QUIT" % self.name)
        return self.process.returncode


def banner(title, payload):
    """How the lobby client shows a server text between two banners, as copied from the pane."""
    line = "\n--== %s ==--\n" % title
    return line + payload + line


def _xlib():
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
    xlib.XDisplayWidth.argtypes = xlib.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.c_void_p
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XGetPixel.restype = ctypes.c_ulong
    xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
    return xlib


def screen_pixels(display, rect):
    """What a rectangle of the screen shows, as rows of (r, g, b); display None is $DISPLAY.
    Reads a 24-bit true-colour screen, as the tests' X servers are started."""
    xlib = _xlib()
    connection = xlib.XOpenDisplay(display.encode() if display else None)
    expect(connection, "cannot connect to the display %s" % display)
    try:
        x, y, w, h = rect
        screen = xlib.XDefaultScreen(connection)
        # A rectangle off the screen is an X error, which ends the program.
        expect(x >= 0 and y >= 0 and x + w <= xlib.XDisplayWidth(connection, screen) and
               y + h <= xlib.XDisplayHeight(connection, screen), "%s is not all on the screen" % (rect,))
        z_pixmap, all_planes = 2, (1 << 64) - 1
        image = xlib.XGetImage(connection, xlib.XDefaultRootWindow(connection), x, y, w, h, all_planes, z_pixmap)
        expect(image, "cannot read %s of the screen" % (rect,))
        try:
            rows = []
            for row in range(h):
                pixels = [xlib.XGetPixel(image, column, row) for column in range(w)]
                rows.append([(p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff) for p in pixels])
            return rows
        finally:
            xlib.XDestroyImage(image)
    finally:
        xlib.XCloseDisplay(connection)


def count_images(rows, colour):
    """How many images of one colour a column of rows shows: the separate runs of rows that
    hold the colour (images one above the other)."""
    runs, inside = 0, False
    for row in rows:
        holds = colour in row
        if holds and not inside:
            runs += 1
        inside = holds
    return runs


def hold_display(timeout=10):
    """Connects to the X server and stays connected for the test's life. An X server resets
    when its last client leaves, and a program that connects just then can be turned away
    ("could not connect to display"); with this connection open, the test's own programs
    coming and going never cause a reset."""
    xlib = _xlib()
    return wait_for(lambda: xlib.XOpenDisplay(None), timeout, "a connection to the X display")


def main(test):
    """Runs test(run) under a time limit well inside CTest's; exit 0, 1 or SKIP."""
    if not os.environ.get("DISPLAY"):
        print("needs a display (run under xvfb-run)")
        return SKIP
    for tool in ("xdotool", "xclip"):
        if not shutil.which(tool):
            print("needs %s" % tool)
            return SKIP
    run = Run(test.__name__)
    failed = True

    def out_of_time(signum, frame):
        raise Failure("the test ran out of time")
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(1))
    signal.alarm(int(os.environ.get("CORVELLE_E2E_TIME_LIMIT", "75")))
    try:
        hold_display()
        test(run)
        failed = False
        return 0
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        signal.alarm(0)
        run.close(keep_logs=failed or bool(os.environ.get("CORVELLE_E2E_VERBOSE")))


def wine_programs():
    """wine64 and wineserver: from the PATH, or where Debian's wine64 package keeps them; None
    when Wine is not installed."""
    found = []
    for name in ("wine64", "wineserver"):
        program = shutil.which(name) or os.path.join("/usr/lib/wine", name)
        if not os.access(program, os.X_OK):
            return None
        found.append(program)
    return tuple(found)


def windows_path(path):
    """A Linux path as Windows programs under Wine name it: through drive Z:, the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePrefix:
    """A Wine prefix of the test's own inside the run's folder, set to Windows 10 (which Qt 6
    expects; Wine reports Windows 7 otherwise), and the Windows programs run in it. When the run
    closes, every Wine process of the prefix ends (wineserver -k) before anything else."""

    def __init__(self, run, name="wine"):
        programs = wine_programs()
        expect(programs, "Wine is not installed")
        self.wine, self.wineserver = programs
        self.run = run
        self.folder = run.path(name)
        self.env = dict(os.environ, WINEPREFIX=self.folder, WINEDEBUG="-all",
                        # No offers to install Mono or Gecko (nothing here needs them), and no
                        # menu entries or file types written to the desktop outside the prefix.
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
        self.env.pop("WINEARCH", None)
        run.cleanups.append(self.close)
        # The folder of a prefix removed a moment ago may come back under the same inode, and so
        # under the same server socket: a wineserver still serving that one must not serve this.
        os.makedirs(self.folder)
        subprocess.run([self.wineserver, "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        self.reg("add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f", timeout=120)

    def drive_c(self, *parts):
        return os.path.join(self.folder, "drive_c", *parts)

    def reg(self, *args, timeout=30):
        """Wine's own reg.exe in the prefix (the first call creates the prefix)."""
        code, output = self.call("reg", args, timeout=timeout)
        expect(code == 0, "wine reg %s failed: %r" % (" ".join(args), output))
        return output

    def set_values(self, key, values):
        """String values (REG_SZ) in one registry key, as an installer would write them."""
        for name, value in values.items():
            self.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")

    def start(self, name, program, args=(), env=None, cwd=None):
        """A Windows program under wine64; the process is the program itself."""
        environment = dict(self.env)
        environment.update(env or {})
        return self.run.start(name, [self.wine, program] + list(args), env=environment, cwd=cwd)

    def call(self, program, args=(), env=None, cwd=None, timeout=60):
        """Runs a Windows program to its end: (exit code, what it printed). The output goes
        through a file, not a pipe: the services Wine starts with a program (explorer.exe,
        winedevice.exe) inherit its output and outlive it."""
        environment = dict(self.env)
        environment.update(env or {})
        with tempfile.TemporaryFile(dir=self.run.folder) as output:
            try:
                done = subprocess.run([self.wine, program] + list(args), env=environment,
                                      cwd=cwd or self.run.folder, stdin=subprocess.DEVNULL, stdout=output,
                                      stderr=subprocess.STDOUT, timeout=timeout, preexec_fn=_die_with_driver)
            except subprocess.TimeoutExpired:
                raise Failure("%s %s did not end within %d s" % (program, " ".join(args), timeout))
            output.seek(0)
            return done.returncode, output.read().decode("utf-8", "replace")

    def wait(self, timeout=60):
        """Waits until every program of the prefix has ended and its registry is on disk."""
        try:
            subprocess.run([self.wineserver, "-w"], env=self.env, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the programs of the Wine prefix did not end")

    def pids(self, program=None):
        """Processes running in this prefix, or only those of one Windows program (its file
        name, letter case ignored)."""
        needle = ("\0WINEPREFIX=%s\0" % self.folder).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as environ:
                    if needle not in b"\0" + environ.read():
                        continue
                with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                    first = cmdline.read().split(b"\0")[0].decode("utf-8", "replace")
            except OSError:
                continue
            name = re.split(r"[\\/]", first)[-1].lower()
            if program is None or name == program.lower():
                found.append(int(entry))
        return found

    def close(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, timeout=30)
        try:
            subprocess.run([self.wineserver, "-w"], env=self.env, timeout=30)
        except subprocess.TimeoutExpired:
            pass


class WineCorvelle(Corvelle):
    """A player on Windows: corvelle.exe under Wine in the prefix, its settings where Windows
    keeps them (HKCU\\Software\\Quellmark\\Corvelle\\connection), and the game "installed" as
    its installer leaves it: vantor.exe in a folder of drive C: and the installation record
    HKLM\\Software\\Quellmark\\Vantor\\<record> with that folder as its Path."""

    def __init__(self, wine, program, name, server_port, game=b"vantor build 1\n", args=(), env=None,
                 record="Retail", server_host="127.0.0.1"):
        self.run = wine.run
        self.wine = wine
        self.prefix = []
        self.extra_env = dict(env or {})
        self.name = name
        self.label = name
        self.home = self.run.path(name)
        os.makedirs(self.home, exist_ok=True)
        self.game_dir = wine.drive_c("Games", "Vantor")
        self.game = os.path.join(self.game_dir, "vantor.exe")
        write_file(self.game, game)
        wine.set_values(r"HKCU\Software\Quellmark\Corvelle\connection",
                        {"server": "%s:%d" % (server_host, server_port), "userid": name})
        wine.set_values(r"HKLM\Software\Quellmark\Vantor\%s" % record, {"Path": r"C:\Games\Vantor"})
        self.program = program
        self.args = list(args)
        self.process = None
        self.window = None
        self.hands = None

    def settings(self):
        return self.wine.reg("query", r"HKCU\Software\Quellmark\Corvelle\connection").encode()

    def start(self):
        env = {"QT_QPA_PLATFORM": "windows"}
        env.update(self.extra_env)
        self.process = self.wine.start("corvelle.exe-" + self.label, self.program, self.args, env=env,
                                       cwd=self.home)
        return self

    def wait_for_lobby(self, timeout=60):
        # Wine's first window in a fresh prefix takes a while longer than a Linux client's.
        return super().wait_for_lobby(timeout)
