"""The eight-home case's three timings at 2, 4 and 8 players, each the median and worst of
--runs runs of tests/e2e/homes_test.py (a fresh lab per run): double click on the room's row ->
room window listing everyone (the last joiner's), LAUNCH -> the last game in the one session,
host's client killed -> the new host's notice. Goals at 8 players: 500 ms, 2 s, 2 s. Root only.

    bench/homes/homes_figures.py BUILD_DIR [--runs N] [--players 2,4,8]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASE = os.path.join(HERE, "..", "..", "tests", "e2e", "homes_test.py")
GOALS = (500, 2000, 2000)
LABELS = ("double-click -> room window with everyone", "LAUNCH -> last game in the session",
          "host killed -> new host's notice")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--players", default="2,4,8")
    options = parser.parse_args()
    programs = [os.path.join(options.build, p) for p in ("server/lobbyd", "client/shell/corvelle",
                                                         "game/vantor-standin")]
    for count in [int(c) for c in options.players.split(",")]:
        done = subprocess.run([sys.executable, "-B", CASE] + programs + ["--players", str(count), "--runs",
                              str(options.runs)], capture_output=True, text=True)
        runs = [tuple(float(v) for v in m) for m in
                re.findall(r"everyone: (\d+) ms; .*session: (\d+) ms; .*notice: (\d+) ms", done.stdout)]
        if done.returncode != 0 or len(runs) != options.runs:
            print("players=%d: the case failed:\n%s%s" % (count, done.stdout[-3000:], done.stderr[-2000:]))
            return 1
        for n, label in enumerate(LABELS):
            values = [r[n] for r in runs]
            print("players=%d %-42s median %5.0f ms  worst %5.0f ms  (goal at 8: %d ms)"
                  % (count, label, statistics.median(values), max(values), GOALS[n]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
