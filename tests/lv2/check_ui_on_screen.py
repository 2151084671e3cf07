#!/usr/bin/env python3
"""The LV2 UI as a user sees it in jalv.gtk3: captures the X server's
screen (xwd -root) while a tone plays through the plug-in and looks for the
waterfall inside jalv's window, with the dialog's own analysis of the
picture (tests/screen): the graph's dark background, the colour map's blues
and warm colours, the white labels with their units, and the tone's
unbroken wall standing at the 1000 Hz tick along the time axis.

Exit status 0 when the picture is on the screen, 1 when it is not, 2 when
there is no such window.
"""
import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "screen"))
import check_dialog_on_screen as dialog  # noqa: E402
import screen  # noqa: E402


def graph_area(picture):
    """The bounding box of the graph's clear colour: the GL window's part
    of the host's window (GTK draws no such colour)."""
    x0, y0, x1, y1 = picture.width, picture.height, -1, -1
    for y in range(picture.height):
        row = picture.rgb[y * picture.width * 3:(y + 1) * picture.width * 3]
        for x in range(picture.width):
            if row[3 * x] == 12 and row[3 * x + 1] == 12 and row[3 * x + 2] == 12:
                x0, x1, y0, y1 = min(x0, x), max(x1, x), min(y0, y), max(y1, y)
    return None if x1 < 0 else (x0, y0, x1 - x0 + 1, y1 - y0 + 1)


def is_level_floor(words):
    """"-80 dBFS": FreeType's 10-point Liberation Serif joins two of the
    unit's glyphs, and the frequency axis's "50 Hz" is two words too; the
    level's has a three-glyph number."""
    return len(words) == 2 and words[0] == 3


def is_wall_top(r, g, b):
    """The wall's orange top, not the front face's blend into the skirt
    below 1 kHz: at the UI's 200 kHz a bin spans four times the dialog's
    share of the log axis, so the skirt climbs further up the front."""
    return dialog.is_warm(r, g, b) and r >= 230


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--title", required=True, help="the host window's title")
    parser.add_argument("--program", help="the host window's class")
    parser.add_argument("--png", help="write the host window's area of the capture here")
    args = parser.parse_args()
    geometry = None
    deadline = time.monotonic() + 20
    while geometry is None and time.monotonic() < deadline:
        geometry = screen.window_geometry(args.title, args.program)
        if geometry is None:
            time.sleep(0.2)
    if geometry is None:
        print("check_ui_on_screen: no window \"%s\" on the screen" % args.title, file=sys.stderr)
        return 2
    x, y, w, h = geometry
    window = screen.capture_root().crop(x, y, w, h)
    if args.png:
        window.write_png(args.png)
    area = graph_area(window)
    if area is None or area[2] < 100 or area[3] < 100:
        print("not on the screen: no graph in the host's window (%dx%d)" % (w, h))
        return 1
    graph = window.crop(*area)
    counts = dialog.classify(graph)
    print("window %dx%d at (%d, %d); graph %dx%d at (%d, %d) in it: %s"
          % (w, h, x, y, area[2], area[3], area[0], area[1], counts))
    faults = (dialog.judge(counts, graph.width * graph.height) + dialog.label_faults(graph)
              + dialog.ridge_faults(graph, is_level_floor, tolerance=4, is_edge=is_wall_top))
    for fault in faults:
        print("not on the screen: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
