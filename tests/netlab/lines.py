"""A child process that speaks in lines: commands to its input, report lines read back with
time-outs. Used for the session peers and for the lab's own UDP probes."""
import os
import subprocess
import threading
import time


class LineProcess:
    def __init__(self, node, argv, name, env=None):
        self.name = name
        self.node = node
        environment = dict(os.environ)
        environment.update(env or {})
        self.process = node.run(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=environment)
        self.lines = []  # (arrival time, text)
        self._used = set()
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self._cond:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def send(self, *commands):
        try:
            self.process.stdin.write("".join(c + "\n" for c in commands).encode())
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def expect(self, prefix, timeout=4.0):
        """The first unread line that begins with prefix, waiting up to timeout seconds for
        it; None if none came."""
        line = self.expect_timed(prefix, timeout)
        return line[1] if line else None

    def expect_timed(self, prefix, timeout=4.0):
        """As expect, with the line's arrival time: (monotonic time, text) or None."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, (at, text) in enumerate(self.lines):
                    if i not in self._used and text.startswith(prefix):
                        self._used.add(i)
                        return at, text
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def all(self, prefix, wait=0.0):
        """Every line so far that begins with prefix (after waiting wait seconds)."""
        if wait:
            time.sleep(wait)
        with self._cond:
            return [text for _, text in self.lines if text.startswith(prefix)]

    def transcript(self):
        with self._cond:
            return [text for _, text in self.lines]

    def kill(self):
        self.node.lab._stop(self.process)

    def alive(self):
        return self.process.poll() is None
