#!/usr/bin/env python3
"""bench-storm [-seconds N] [-build DIR]: a reconnect storm's cost.

Starts mendra and tvl4700 -skipBootload on a private bus and sandbox, then
runs 25 SCPI and 25 JSON clients that each connect, send one bad line and
close, again and again (tests/e2e/storm.py), for N seconds (default 30).
Prints the connections a second, what tvl4700's console grew by (bytes a
second on average, and in its busiest second) and tvl4700's CPU share, with
its share at rest before the storm beside it.  Not a test: it prints
figures; the target is at most 2 kB a second of console.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TVL_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from standalone import cpu_seconds, parse_options, use_build  # noqa: E402


def cpu_share(pid, seconds):
    """tvl4700's CPU over seconds, in % of one core."""
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0)


def main(argv):
    options = parse_options(argv, {"seconds": 30.0, "build": os.path.join(SOURCE, "build")},
                            {"-seconds": float, "-build": os.path.abspath})
    if options is None:
        print(__doc__)
        return 2
    seconds = options["seconds"]
    use_build(options["build"])
    from instrument import Instrument
    from storm import Storm

    with Instrument() as inst:
        inst.wait_ready()
        tvl = inst.tvl()
        pid = tvl.proc.pid
        time.sleep(5)   # the start-up's last lines and threads settle
        rest = cpu_share(pid, 5)
        with Storm(inst.scpi_port(), inst.json_port()) as storm:
            size0, cpu0, t0 = len(tvl.output()), cpu_seconds(pid), time.monotonic()
            sizes = [size0]
            while time.monotonic() - t0 < seconds:
                time.sleep(1)
                sizes.append(len(tvl.output()))
            wall = time.monotonic() - t0
            cpu = 100.0 * (cpu_seconds(pid) - cpu0) / wall
            grown = len(tvl.output()) - size0
        assert tvl.running()

    busiest = max(b - a for a, b in zip(sizes, sizes[1:]))
    print("Reconnect storm, 25 SCPI + 25 JSON clients, each connection one bad line, for %.1f s:" % wall)
    print("  connections   %d, %.0f a second" % (storm.connections, storm.connections / wall))
    print("  console       %d bytes, %.0f bytes a second (busiest second %d; target at most 2,000)"
          % (grown, grown / wall, busiest))
    print("  tvl4700 CPU   %.1f %% of one core (%.1f %% at rest before the storm)" % (cpu, rest))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
