#!/usr/bin/python3
"""The clicks a test window received, measured from its own event times:
usage: click_figures.py <events file of vz_wayland_counter> <first line>
Reads the left button's lines from the given line on; ends with status 1
unless presses and releases alternate, press first. Prints
"<rate>/s, p99 <ms> ms between presses" (the rate over the span from the
first press to the last).
"""
import sys

lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]) - 1:]
rows = [line.split() for line in lines if line.startswith("button 272 ")]
states = [row[2] for row in rows]
if states != ["1", "0"] * (len(rows) // 2):
    print("presses and releases do not alternate: %s" % " ".join(states[:20]))
    sys.exit(1)
times = [int(row[3]) / 1e6 for row in rows if row[2] == "1"]
if len(times) < 3:
    print("only %d presses" % len(times))
    sys.exit(1)
gaps = sorted(b - a for a, b in zip(times, times[1:]))
p99 = gaps[min(len(gaps) - 1, int(len(gaps) * 0.99))]
rate = (len(times) - 1) / (times[-1] - times[0])
print("%.0f/s, p99 %.1f ms between presses" % (rate, p99 * 1000))
