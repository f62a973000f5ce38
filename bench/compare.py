#!/usr/bin/env python3
"""Medians of each benchmark over the runs bench/compare.sh made, old beside new.

    python3 bench/compare.py LABEL DIR   (DIR holds old-N.json and new-N.json)
"""
import glob
import json
import os
import statistics
import sys


def rounds(folder, side):
    per_case = {}
    for path in sorted(glob.glob(os.path.join(folder, side + "-*.json"))):
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("run_type") == "aggregate":
                    continue
                per_case.setdefault(b["name"], []).append(b)
    return per_case


def main():
    label, folder = sys.argv[1], sys.argv[2]
    old, new = rounds(folder, "old"), rounds(folder, "new")
    print("| Case | %s | this tree | speed-up |" % label)
    print("|---|---|---|---|")
    for name in list(old) + [n for n in new if n not in old]:
        cells = []
        factors = []
        for side in (old, new):
            runs = side.get(name)
            if not runs:
                cells.append("—")
                factors.append(None)
                continue
            x = [r["x_realtime"] for r in runs if "x_realtime" in r]
            if x:
                m = statistics.median(x)
                cells.append("%.0f× (%.0f–%.0f)" % (m, min(x), max(x)))
                factors.append(m)
            else:
                t = [r["cpu_time"] for r in runs]
                cells.append("%.3g %s" % (statistics.median(t), runs[0]["time_unit"]))
                factors.append(1.0 / statistics.median(t))
        speedup = "%.2f×" % (factors[1] / factors[0]) if None not in factors else ""
        print("| %s | %s | %s | %s |" % (name, cells[0], cells[1], speedup))


if __name__ == "__main__":
    main()
