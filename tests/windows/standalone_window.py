#!/usr/bin/env python3
"""Starts the Windows standalone program under Wine and judges its first frame.

  standalone_window.py --exe PROGRAM.exe --geometry editor_geometry.json --screenshot OUT.png

Needs DISPLAY (an X server such as Xvfb) and a Wine prefix in the environment.
Under Wine 8 a JUCE window draws only its first frame (Wine does not report
screen refreshes to it), so only that frame is judged, and only by colours the
editor fills with exact values: fonts come from GDI and differ from Linux, so
no pixel is compared with a Linux rendering. The editor's size and fill
colours come from the editor itself: the JSON its editor_geometry tool writes
on Linux (the test build's editor_geometry.json).

Prints one line per check and a closing "N passed, N failed" line; exits 1 on
any failure.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys

from report import Report
import time

TITLE = "Tallowmere Drum Kit"

# Fills of the editor's own palette (by their names in the geometry's
# colours), and the share of the editor's area each one covers at least in a
# stopped, empty editor (computed from its layout, with room for anti-aliased
# edges).
FILLS = {
    "panel": 0.15,
    "sequencerPanel": 0.02,
    "stepOffBeat": 0.03,
    "stepOnBeat": 0.01,
    "tray": 0.005,
    "buttonOff": 0.005,
}
PAD_COLOURS = {
    "KICK": 0xD2372B, "SNARE": 0xF2C230, "CL HAT": 0x3DBB80, "OP HAT": 0x2DB7BF,
    "TOM 1": 0x9877D8, "TOM 2": 0x7381F0, "TOM 3": 0x5B86E0, "CLAP": 0xF58C3A,
    "CRASH": 0xE65B9F, "RIDE": 0x94B83A,
}



def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def find_window(deadline):
    while time.time() < deadline:
        r = run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$")
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.5)
    return None


def geometry(window):
    out = run("xdotool", "getwindowgeometry", window).stdout
    m = re.search(r"Geometry:\s*(\d+)x(\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def unlit_face(rgb):
    # A pad face: the pad colour 18 % of the way towards white.
    return tuple(int(c + (255 - c) * 0.18) for c in rgb)


def count_near(counts, colour, tolerance):
    return sum(n for rgb, n in counts.items()
               if all(abs(a - b) <= tolerance for a, b in zip(rgb, colour)))


def histogram(pixels):
    counts = {}
    for i in range(0, len(pixels), 3):
        key = bytes(pixels[i:i + 3])
        counts[key] = counts.get(key, 0) + 1
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--geometry", required=True, help="editor_geometry.json of a Linux test build")
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--timeout", type=float, default=90.0)
    parser.add_argument("--log", default=None, help="where the program's output goes")
    args = parser.parse_args()
    report = Report()
    with open(args.geometry, encoding="utf-8") as f:
        geometry_json = json.load(f)
    editor_w, editor_h = geometry_json["size"]
    fills = {name: (bytes.fromhex(geometry_json["colours"][name]), share) for name, share in FILLS.items()}

    log = open(args.log or os.devnull, "w")
    # Its own process group, so that whatever Wine starts for it ends with it.
    program = subprocess.Popen([os.environ.get("WINE", "wine"), args.exe],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               start_new_session=True)
    try:
        window = find_window(time.time() + args.timeout)
        if not report.check(window is not None, f'a window "{TITLE}" appears'):
            return finish(report)

        # The size settles once the editor is placed; then give the first
        # frame time to arrive.
        size, stable_since = geometry(window), time.time()
        while time.time() - stable_since < 3.0 and time.time() < stable_since + 20:
            time.sleep(0.5)
            now = geometry(window)
            if now != size:
                size, stable_since = now, time.time()
        time.sleep(2.0)

        report.check(program.poll() is None, "the program is still running", f"exit {program.poll()}")
        w, h = size
        report.check(w >= editor_w and h >= editor_h,
                     f"the window holds the {editor_w} x {editor_h} editor", f"{w} x {h}")

        shot = run("import", "-window", window, args.screenshot)
        if not report.check(shot.returncode == 0, "screenshot taken", shot.stderr.strip()):
            return finish(report)
        raw = subprocess.run(["convert", args.screenshot, "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        print(f"        screenshot {args.screenshot}: {w} x {h}")
        counts = histogram(raw)
        total = len(raw) // 3
        top = sorted(counts.items(), key=lambda kv: -kv[1])[:6]
        print("        most frequent colours: "
              + ", ".join(f"#{k.hex()} {v / total:.1%}" for k, v in top))

        report.check(len(counts) > 50, "the frame is drawn, not blank", f"{len(counts)} colours")
        editor_area = editor_w * editor_h
        for name, (rgb, share) in fills.items():
            n = counts.get(rgb, 0)
            report.check(n >= share * editor_area, f"{name} 0x{rgb.hex()} covers at least {share:.1%} of the editor",
                         f"{n / editor_area:.2%}")
        for name, rgb in PAD_COLOURS.items():
            face = unlit_face(((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255))
            n = count_near(counts, face, 2)
            report.check(n >= 0.005 * editor_area, f"pad {name} drawn unlit (#{bytes(face).hex()})",
                         f"{n} pixels")
    finally:
        if program.poll() is None:
            os.killpg(program.pid, signal.SIGTERM)
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
        log.close()
    return finish(report)


def finish(report):
    print(f"{report.passed} passed, {report.failed} failed")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
