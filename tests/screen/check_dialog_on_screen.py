#!/usr/bin/env python3
"""The plug-in's dialog as a user sees it: plays the demo through the real
DLL under Wine with the dialog shown, captures the X server's screen while
it plays and looks for the waterfall there — the graph's dark background,
the colour map's blues and warm colours, and the white labels — inside the
dialog's client area; the first label of an axis with its unit one space
apart from its number ("-90 dBFS", "0 s"); the waterfall the demo's first
seconds make, the tone's unbroken wall standing at 1000 Hz along the time
axis at its level, with nothing louder; and a close button that shows its
cross. Optionally writes the capture as a PNG.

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


def is_mapped(r, g, b):
    """A colour of the colour map (the surface), not the background, a
    label, the box or a row line."""
    return max(r, g, b) - min(r, g, b) >= 96


def is_warm(r, g, b):
    return is_mapped(r, g, b) and r >= g and r > b


def is_louder_than_the_tone(r, g, b):
    # The map's reds above about -14 dBFS of the -90 ... 0 dBFS axis; the
    # demo holds nothing louder than its -20 dBFS tone in its first 5 s.
    return r >= 100 and g <= 30 and b <= 30


def surface_tops(picture):
    """Per column of the picture, (y, colour) of its topmost pixel in the
    colour map's colours, or None."""
    tops = []
    for x in range(picture.width):
        top = None
        for y in range(picture.height):
            p = picture.pixel(x, y)
            if is_mapped(*p):
                top = (y, p)
                break
        tops.append(top)
    return tops


def longest_ridge(tops, tolerance=3, is_edge=is_warm):
    """The longest run of columns (first, last) whose topmost surface pixel
    is warm (is_edge) and stays within `tolerance` pixels of its neighbour's height: the top
    edge of a wall of loud rows seen from the side. A column or two where a
    row line covers the edge do not end it."""
    best = None
    first = last = last_y = None
    misses = 0
    for x, top in enumerate(tops + [None]):
        if top is not None and is_edge(*top[1]) and (last_y is None or abs(top[0] - last_y) <= tolerance):
            if first is None:
                first = x
            last, last_y, misses = x, top[0], 0
            continue
        misses += 1
        if first is not None and misses <= 2:
            continue
        if first is not None and (best is None or last - first > best[1] - best[0]):
            best = (first, last)
        first = last = last_y = None
        # This column may begin the next run.
        if top is not None and is_edge(*top[1]):
            first, last, last_y, misses = x, x, top[0], 0
    return best


def ridge_faults(picture, is_level_floor=None, tolerance=3, is_edge=is_warm):
    """The demo's first seconds hold a steady 1 kHz tone at -20 dBFS over a
    quiet floor, so the waterfall is one wall of rows along the time axis:
    from the newest row, standing on the frequency axis at the 1000 Hz tick,
    back over the seconds played, its top edge unbroken and orange, and
    nothing on the picture louder. Rows skipped, out of order or mixed up in
    the history break the wall into pieces or move it.

    is_level_floor(words) picks the level axis's first label by its words'
    glyph counts where another font joins or splits glyphs differently;
    tolerance and is_edge are longest_ridge's, for a window whose row lines
    cut deeper into the wall's top edge, or whose wall's front face blends
    into its skirt more gradually."""
    texts = text_lines(picture)
    boxes = [(t[0][0][0], t[-1][-1][2], t[0][0][1], [len(w) for w in t]) for t in texts]
    # "0 s" (two words of a glyph each) starts the time axis; the labels of
    # whole seconds after it are single glyphs up to the "-90 dBFS" label
    # at the far corner; the frequency labels lie before it, "1000" the first
    # of four glyphs.
    time_zero = [b for b in boxes if b[3] == [1, 1]]
    if is_level_floor is None:
        def is_level_floor(words):
            return len(words) == 2 and words != [1, 1]
    level_floor = [b for b in boxes if is_level_floor(b[3])]
    if len(time_zero) != 1 or len(level_floor) != 1:
        return ["the time axis's \"0 s\" or the level axis's \"-90 dBFS\" label is not found"]
    zero, floor = time_zero[0], level_floor[0]
    seconds = [b for b in boxes if b[3] == [1] and zero[0] < b[0] < floor[0] and floor[2] - 4 <= b[2] <= zero[2]]
    frequencies = sorted(b for b in boxes if b[1] < zero[0] and b[2] > floor[2])
    thousands = [b for b in frequencies if b[3] == [4]]
    if len(seconds) < 2 or len(thousands) < 2:
        return ["the time axis's seconds or the frequency axis's \"1000\" and \"4000\" labels are not found"]
    per_second = (max(b[0] for b in seconds) - zero[0]) / float(len(seconds))

    tops = surface_tops(picture)
    ridge = longest_ridge(tops, tolerance, is_edge)
    loud = sum(1 for p in picture.pixels() if is_louder_than_the_tone(*p))
    if ridge is None:
        return ["no wall of loud rows (no warm top edge) where the tone is"]
    first, last = ridge
    length = (last - first + 1) / per_second
    edge = sorted(tops[x][1] for x in range(first, last + 1) if tops[x] and is_edge(*tops[x][1]))
    r, g, b = edge[len(edge) // 2]
    # The wall stands on the frequency axis at its front: nearer the
    # "1000" label's end than any other frequency label's.
    nearest = min(frequencies, key=lambda f: abs(f[1] - first))
    print("ridge: columns %d ... %d (%.1f s at %.1f pixels a second), its top edge (%d, %d, %d); "
          "in front of the label ending at %d (\"1000\" ends at %d); %d pixels louder than the tone"
          % (first, last, length, per_second, r, g, b, nearest[1], thousands[0][1], loud))
    faults = []
    if length < 1.5:
        faults.append("the tone's wall is unbroken over %.1f s of the time axis only (its rows in pieces)" % length)
    if nearest is not thousands[0] or abs(first - thousands[0][1]) > 12:
        faults.append("the tone's wall stands at column %d, not at the 1000 Hz tick (whose label ends at %d)"
                      % (first, thousands[0][1]))
    if not (r >= 200 and 40 <= g <= 170 and b <= 60):
        faults.append("the top of the tone's wall is (%d, %d, %d), not the orange of -20 dBFS" % (r, g, b))
    if loud > 50:
        faults.append("%d pixels are louder than anything played" % loud)
    return faults


def is_white(r, g, b):
    return min(r, g, b) >= 250


def is_dark(r, g, b):
    return max(r, g, b) < 100


# A label's glyphs are at most this far apart within a word; a space puts
# at least its advance (4 pixels for the labels' 10-point font at 96 dots
# per inch, 3 at the least for any) between two words.
WORD_GAP = 4
# Glyphs further apart than this belong to different labels.
LABEL_GAP = 12


def text_lines(picture):
    """The white texts of the picture, each a list of words, each word a list
    of glyph boxes (x0, y0, x1, y1), left to right. A glyph is a small white
    region (the box outline and its ticks form far larger ones); glyphs that
    share rows and follow each other closely make one text."""
    glyphs = sorted(c[:4] for c in screen.components(picture, is_white)
                    if c[2] - c[0] < 16 and c[3] - c[1] < 20)
    lines = []  # [top, bottom, [glyph, ...]]
    for g in glyphs:
        for line in lines:
            last = line[2][-1]
            if g[1] <= line[1] and g[3] >= line[0] and 0 <= g[0] - last[2] - 1 <= LABEL_GAP:
                line[0], line[1] = min(line[0], g[1]), max(line[1], g[3])
                line[2].append(g)
                break
        else:
            lines.append([g[1], g[3], [g]])
    texts = []
    for _, _, line in lines:
        words = [[line[0]]]
        for before, g in zip(line, line[1:]):
            if g[0] - before[2] - 1 >= WORD_GAP:
                words.append([])
            words[-1].append(g)
        texts.append(words)
    return texts


def label_faults(picture):
    """The graph's labels are single numbers, and the first label of each
    axis carries its unit after one space. A lost space runs the unit into
    the number ("-90dBFS"), which shows as no label with two words."""
    texts = text_lines(picture)
    described = ["%d glyphs at (%d, %d)" % (sum(len(w) for w in t), t[0][0][0], t[0][0][1])
                 + ("" if len(t) == 1 else ", words of %s" % "+".join(str(len(w)) for w in t))
                 for t in texts]
    print("labels: " + "; ".join(described))
    faults = []
    with_unit = [t for t in texts if len(t) == 2]
    if not with_unit:
        faults.append("no label shows a unit one space apart from its number (as in \"-90 dBFS\")")
    for t in texts:
        if len(t) > 2:
            faults.append("a label of %d words at (%d, %d)" % (len(t), t[0][0][0], t[0][0][1]))
    return faults


def close_button_faults(dialog):
    """The caption's close button draws its cross with the Marlett font;
    without that font Wine draws the letter standing for it ("r")."""
    corner = dialog.crop(dialog.width - 40, 0, 40, 32)
    marks = [c for c in screen.components(corner, is_dark)
             if 5 <= c[2] - c[0] + 1 <= 16 and 5 <= c[3] - c[1] + 1 <= 16]
    if not marks:
        return ["the close button shows no cross (no mark of 5 pixels or more)"]
    x0, y0, x1, y1, _ = max(marks, key=lambda c: c[4])
    w, h = x1 - x0 + 1, y1 - y0 + 1

    def dark_near(x, y):
        return any(is_dark(*corner.pixel(xx, yy))
                   for yy in range(max(y0, y - 1), min(y1, y + 1) + 1)
                   for xx in range(max(x0, x - 1), min(x1, x + 1) + 1))

    dark = [(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if is_dark(*corner.pixel(x, y))]
    mirrored = sum(1 for x, y in dark if dark_near(x0 + x1 - x, y))
    cross = (abs(w - h) <= 2 and all(dark_near(x, y) for x, y in ((x0, y0), (x1, y0), (x0, y1), (x1, y1)))
             and dark_near((x0 + x1) // 2, (y0 + y1) // 2) and mirrored >= 0.8 * len(dark))
    print("close button: a mark of %dx%d, %d dark pixels, %d mirrored" % (w, h, len(dark), mirrored))
    return [] if cross else ["the close button shows a %dx%d mark that is not a cross" % (w, h)]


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
    faults = judge(counts, area) + label_faults(inside) + ridge_faults(inside) + close_button_faults(dialog)
    for fault in faults:
        print("not on the screen: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
