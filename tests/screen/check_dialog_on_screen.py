#!/usr/bin/env python3
"""The plug-in's dialog as a user sees it: plays the demo through the real
DLL under Wine with the dialog shown, captures the X server's screen while
it plays and looks for the waterfall there — the graph's dark background,
the colour map's blues and warm colours, and the white labels — inside the
dialog's client area. Optionally writes the capture as a PNG.

Exit status 0 when the picture is on the screen, 1 when it is not, 2 when
the run itself went wrong.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402

BACKGROUND = (12, 12, 12)  # the graph's clear colour


def classify(picture):
    counts = {"background": 0, "bluish": 0, "warm": 0, "saturated": 0, "white": 0}
    for r, g, b in picture.pixels():
        if (r, g, b) == BACKGROUND:
            counts["background"] += 1
        elif min(r, g, b) >= 250:
            counts["white"] += 1
        elif max(r, g, b) - min(r, g, b) >= 96:
            counts["saturated"] += 1
            if b >= r and b >= g:
                counts["bluish"] += 1
            elif r >= g and r > b:
                counts["warm"] += 1
    return counts


def judge(counts, area):
    faults = []
    if counts["background"] < 0.3 * area:
        faults.append("the graph's dark background covers %d of %d pixels" % (counts["background"], area))
    if counts["saturated"] < 2000:
        faults.append("only %d pixels in the colour map's colours" % counts["saturated"])
    if counts["bluish"] < 200 or counts["warm"] < 200:
        faults.append("the quiet floor (%d bluish) or the loud tone (%d warm) is missing"
                      % (counts["bluish"], counts["warm"]))
    if counts["white"] < 100:
        faults.append("only %d white pixels where the box and labels should be" % counts["white"])
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="tamrisk-host.exe")
    parser.add_argument("--wine", required=True, help="the Wine runner script")
    parser.add_argument("--png", help="write the dialog's area of the capture here")
    parser.add_argument("--after", type=float, default=4.0,
                        help="seconds of playing before the capture (default 4)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("check_dialog_on_screen: DISPLAY is not set", file=sys.stderr)
        return 2

    player = subprocess.Popen([args.wine, args.host], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        geometry = None
        deadline = time.monotonic() + 60
        while geometry is None and time.monotonic() < deadline and player.poll() is None:
            geometry = screen.window_geometry("Dialog", "tamrisk-host.exe")
            if geometry is None:
                time.sleep(0.2)
        if geometry is None:
            print("check_dialog_on_screen: the dialog never appeared on the screen", file=sys.stderr)
            return 2
        time.sleep(args.after)
        if player.poll() is not None:
            print("check_dialog_on_screen: the player ended before the capture", file=sys.stderr)
            return 2
        geometry = screen.window_geometry("Dialog", "tamrisk-host.exe") or geometry
        shot = screen.capture_root()
    finally:
        try:
            output, _ = player.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            player.kill()
            output, _ = player.communicate()
    if player.returncode != 0:
        sys.stdout.write(output.decode(errors="replace"))
        print("check_dialog_on_screen: the player exited with %d" % player.returncode, file=sys.stderr)
        return 2

    x, y, w, h = geometry
    dialog = shot.crop(x, y, w, h)
    if args.png:
        dialog.write_png(args.png)
    # The inside of the client area, clear of the frame, the caption and
    # the borders (whose highlights are white too).
    inside = dialog.crop(12, 32, w - 24, h - 44)
    counts = classify(inside)
    area = inside.width * inside.height
    print("dialog %dx%d at (%d, %d); inside %dx%d: %s" % (w, h, x, y, inside.width, inside.height, counts))
    faults = judge(counts, area)
    for fault in faults:
        print("not on the screen: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
