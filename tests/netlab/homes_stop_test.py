"""`scripts/run --homes` (scripts/homes.py) stopped in the ways a person or a job runner stops it:
every way that can be handled removes the run's namespaces before it ends, and a run killed
outright leaves namespaces that the next run removes, even while the killed one is still a
zombie its parent has not reaped.

    homes_stop_test.py BUILD_DIR

Run as root (the runs build namespaces); skips otherwise."""
import os
import re
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(ROOT, "tests", "e2e")]
import harness  # noqa: E402
import homes_test  # noqa: E402
import netlab  # noqa: E402

SKIP = 77
HOMES = os.path.join(ROOT, "scripts", "homes.py")


def twice(first, then):
    # A second stop while the first one is being handled: a job runner that signals the run and
    # then its process group, a person who presses Ctrl+C again.
    def stop(pid):
        os.kill(pid, first)
        time.sleep(0.05)
        os.kill(pid, then)
    return stop


# How a run is started and stopped: its wrapper, how long it runs first, and what is done to the
# outermost process. The first is timeout's own time running out; its second signal meets the
# clean-up under way only some of the time, more often once the players' programs are up.
STOPS = [
    ("timeout running out (SIGTERM to the run, then to its process group)", ["timeout", "120"], 1.5,
     lambda pid: os.kill(pid, signal.SIGALRM)),
    ("SIGTERM twice", [], 0, twice(signal.SIGTERM, signal.SIGTERM)),
    ("SIGINT twice", [], 0, twice(signal.SIGINT, signal.SIGINT)),
    ("SIGHUP (its terminal closed), then SIGTERM", [], 0, twice(signal.SIGHUP, signal.SIGTERM)),
    ("SIGQUIT", [], 0, lambda pid: os.kill(pid, signal.SIGQUIT)),
]


STARTED = []  # the runs' pids, whose namespaces the test removes should a run leave some


def namespaces_of(pid):
    names = netlab._run(["ip", "netns", "list"], check=False).split("\n")
    return [n.split()[0] for n in names if re.match(r"^nl%d_\d+-" % pid, n)]


class HomesRun:
    """One run of homes.py with two players, under wrapper (its outermost process). Its own
    folder goes in tmp, the test's: a run killed outright cannot remove it itself."""

    def __init__(self, build, display, wrapper, tmp):
        self.process = subprocess.Popen(wrapper + [sys.executable, "-B", HOMES, build, "2"],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=dict(os.environ, DISPLAY=display, TMPDIR=tmp))
        self.output = b""
        self.pid = self.process.pid if not wrapper else None

    def wait_up(self, timeout=60):
        end = time.monotonic() + timeout
        while b"close every lobby window" not in self.output:
            left = end - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                raise AssertionError("the run did not come up: %s" % self.output.decode(errors="replace"))
            if select.select([self.process.stdout], [], [], left)[0]:
                self.output += os.read(self.process.stdout.fileno(), 4096)
        if self.pid is None:  # the wrapper's child
            with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as children:
                self.pid = int(children.read().split()[0])
        STARTED.append(self.pid)
        return namespaces_of(self.pid)

    def wait_ended(self, timeout=30):
        self.process.wait(timeout)
        end = time.monotonic() + timeout
        while harness.alive(self.pid) and time.monotonic() < end:  # the wrapper's child
            time.sleep(0.05)


def check(build, display, tmp, failures):
    # Killed outright and left unreaped (a zombie): the next run removes what it made.
    killed = HomesRun(build, display, [], tmp)
    killed.wait_up()
    killed.process.kill()  # what it started dies with it
    while harness.alive(killed.pid):
        time.sleep(0.05)
    for n, (how, wrapper, settle, stop) in enumerate(STOPS):
        run = HomesRun(build, display, wrapper, tmp)
        made = run.wait_up()
        if n == 0:
            left = namespaces_of(killed.pid)
            if left:
                failures.append("the next run left a killed run's namespaces: %s" % " ".join(left))
            killed.process.wait()
        time.sleep(settle)
        stop(run.process.pid)
        run.wait_ended()
        left = namespaces_of(run.pid)
        print("%s: %d namespaces made, %d left" % (how, len(made), len(left)), flush=True)
        if left:
            failures.append("%s left %s" % (how, " ".join(left)))


def main():
    if len(sys.argv) != 2:
        print("usage: homes_stop_test.py BUILD_DIR")
        return 2
    lacks = netlab.missing_tools()
    if lacks:
        print("SKIP: " + "; ".join(lacks))
        return SKIP
    print(__doc__.strip().split("\n\n")[0], flush=True)
    failures = []
    run = harness.Run("homes-stop")
    try:
        runs = run.path("runs")
        os.makedirs(runs)
        check(os.path.abspath(sys.argv[1]), homes_test.start_display(run, 0), runs, failures)
    except AssertionError as error:
        failures.append(str(error))
    finally:
        run.close()
        for pid in STARTED:
            for ns in namespaces_of(pid):
                netlab._remove_namespace(ns)
    print("\n".join(["FAIL: " + failure for failure in failures] or ["PASS"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
