#!/usr/bin/env python3
"""When each test of a ctest run started and ended, and what that says about
each tree's tests: for tools/run-tests.sh, whose one ctest run takes the
tests of every tree (their names begin "asan.", "tsan.", "fuzz.", or nothing
for build/).

    ctest ... | tools/ctest-timeline.py record TIMELINE   # passes the output on, notes the times
    tools/ctest-timeline.py report TIMELINE              # a table per tree, the ten slowest tests of each
    tools/ctest-timeline.py costs TIMELINE > tools/ctest-costs.txt   # the run's times, for ctest's order
"""
import re
import sys
import time

START = re.compile(r"^\s*Start\s+(\d+): (.*)$")
# The outcome: "Passed", "***Failed", "***Timeout", "***Exception: SegFault",
# "Subprocess aborted***Exception:", "***Not Run"...
END = re.compile(r"^\s*\d+/\d+ Test\s+#(\d+): (.*?) \.*\s*(Passed|[\w ]*\*\*\*\S+.*?|Failed|Not Run.*?)\s+([\d.]+) sec$")
TREES = (("asan.", "build-asan/ (AddressSanitizer, UBSan)"), ("tsan.", "build-tsan/ (ThreadSanitizer)"),
         ("fuzz.", "build-fuzz/ (fuzzers)"), ("", "build/ (as released)"))
SLOWEST = 10


def record(path):
    began = time.monotonic()
    with open(path, "w") as out:
        for line in sys.stdin:
            sys.stdout.write(line)
            sys.stdout.flush()
            out.write("%.1f\t%s" % (time.monotonic() - began, line))
            out.flush()


def tree_of(name):
    for prefix, title in TREES:
        if name.startswith(prefix):
            return title
    return TREES[-1][1]


def minutes(seconds):
    return "%d:%02d" % (seconds // 60, seconds % 60)


def read(path):
    """When each test started ({number: at}), and how each ended
    ([(name, outcome, seconds, at, number)])."""
    started = {}
    ended = []
    with open(path, errors="replace") as f:
        for line in f:
            at, _, text = line.rstrip("\n").partition("\t")
            m = START.match(text)
            if m:
                started[m.group(1)] = float(at)
                continue
            m = END.match(text)
            if m:
                ended.append((m.group(2), m.group(3).strip("*"), float(m.group(4)), float(at), m.group(1)))
    return started, ended


def costs(path):
    """ctest's cost file (CTestCostData.txt): each test's time in the run.  A
    name with a space is left out: ctest reads a line's name up to its first
    space."""
    for name, _, seconds, _, _ in sorted(read(path)[1]):
        if " " not in name:
            print("%s 1 %.2f" % (name, seconds))
    print("---")


def report(path):
    started, ended = read(path)
    if not ended:
        return
    print("=== the tests of each tree (they run at once: first start to last end) ===")
    for _, title in TREES:
        mine = [e for e in ended if tree_of(e[0]) == title]
        if not mine:
            continue
        first = min(started.get(e[4], e[3] - e[2]) for e in mine)
        last = max(e[3] for e in mine)
        failed = [e for e in mine if e[1] != "Passed"]
        print("  %-40s %4d tests, %3d not passed, from %s to %s, %6.0f s of tests in all"
              % (title, len(mine), len(failed), minutes(first), minutes(last), sum(e[2] for e in mine)))
    for _, title in TREES:
        mine = sorted((e for e in ended if tree_of(e[0]) == title), key=lambda e: -e[2])
        if not mine:
            continue
        print("=== the %d slowest tests of %s ===" % (min(SLOWEST, len(mine)), title))
        for name, outcome, seconds, _, _ in mine[:SLOWEST]:
            print("  %7.1f s  %s%s" % (seconds, name, "" if outcome == "Passed" else "  (%s)" % outcome))


if __name__ == "__main__":
    commands = {"record": record, "report": report, "costs": costs}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2])
