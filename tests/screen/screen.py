"""What the X server shows: a capture of the root window with xwd, the
geometry of a top-level window by its title, and a PNG writer, with no
imaging library (only the standard library and x11-apps/x11-utils).

A picture counts only when it is on the screen: under Wine a frame can be
perfectly readable with glReadPixels and still never reach the X server, so
the tests look at the X server's own pixels.
"""
import re
import struct
import subprocess
import zlib


class Screen:
    """An RGB capture: width, height and rows of 3 bytes per pixel."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def crop(self, x, y, w, h):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        rows = bytearray()
        for row in range(y0, y1):
            start = (row * self.width + x0) * 3
            rows += self.rgb[start:start + (x1 - x0) * 3]
        return Screen(max(0, x1 - x0), max(0, y1 - y0), bytes(rows))

    def pixels(self):
        rgb = self.rgb
        for i in range(0, len(rgb), 3):
            yield rgb[i], rgb[i + 1], rgb[i + 2]

    def write_png(self, path):
        raw = bytearray()
        stride = self.width * 3
        for row in range(self.height):
            raw.append(0)
            raw += self.rgb[row * stride:(row + 1) * stride]

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                    + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


def components(picture, member):
    """The 8-connected regions of the pixels for which member(r, g, b) holds,
    each as (x0, y0, x1, y1, pixels): its bounding box (inclusive) and size."""
    w, h = picture.width, picture.height
    rgb = picture.rgb
    inside = bytearray(w * h)
    for i in range(w * h):
        if member(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]):
            inside[i] = 1
    found = []
    for start in range(w * h):
        if inside[start] != 1:
            continue
        inside[start] = 2
        stack = [start]
        x0, y0, x1, y1, n = w, h, -1, -1, 0
        while stack:
            i = stack.pop()
            x, y = i % w, i // w
            n += 1
            x0, x1, y0, y1 = min(x0, x), max(x1, x), min(y0, y), max(y1, y)
            for yy in (y - 1, y, y + 1):
                if not 0 <= yy < h:
                    continue
                for xx in (x - 1, x, x + 1):
                    if 0 <= xx < w and inside[yy * w + xx] == 1:
                        inside[yy * w + xx] = 2
                        stack.append(yy * w + xx)
        found.append((x0, y0, x1, y1, n))
    return found


def _mask_shift(mask):
    shift = 0
    while mask and not (mask >> shift) & 1:
        shift += 1
    return shift


def parse_xwd(data):
    """Decodes a ZPixmap xwd dump of a TrueColor screen (24 or 32 bits per
    pixel, either byte order)."""
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, visual_class,
     red_mask, green_mask, blue_mask, _bits_rgb, _entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2:
        raise ValueError("not a ZPixmap xwd dump (version %d, format %d)" % (version, pixmap_format))
    if visual_class not in (4, 5) or bits_per_pixel not in (24, 32):
        raise ValueError("not a TrueColor 24/32-bit screen (class %d, %d bpp)" % (visual_class, bits_per_pixel))
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [_mask_shift(m) for m in (red_mask, green_mask, blue_mask)]
    masks = (red_mask, green_mask, blue_mask)
    rgb = bytearray(width * height * 3)
    o = 0
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        if len(row) < width * step:
            raise ValueError("xwd dump is truncated")
        if step == 4 and order == "little" and masks == (0xFF0000, 0xFF00, 0xFF):
            # The usual Xvfb layout: B G R x.
            rgb[o:o + width * 3:3] = row[2::4]
            rgb[o + 1:o + width * 3:3] = row[1::4]
            rgb[o + 2:o + width * 3:3] = row[0::4]
            o += width * 3
            continue
        for x in range(width):
            v = int.from_bytes(row[x * step:(x + 1) * step], order)
            for c in range(3):
                rgb[o] = ((v & masks[c]) >> shifts[c]) & 0xFF
                o += 1
    return Screen(width, height, bytes(rgb))


def capture_root():
    """The whole screen as the X server has it now."""
    data = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
    return parse_xwd(data)


def window_geometry(title, program=None):
    """(x, y, width, height) of the mapped top-level window with this title
    (and, when given, of this program, by its class hint), in root
    coordinates, or None when there is none."""
    result = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    # A line reads:  0x1e00004 "Dialog": ("..." "...")  583x416+0+0  +349+304
    pattern = re.compile(r'^\s*(0x[0-9a-f]+) "%s":.*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)' % re.escape(title))
    best = None
    for line in result.stdout.splitlines():
        m = pattern.match(line)
        if not m or (program and '"%s"' % program not in line):
            continue
        w, h, x, y = (int(v) for v in m.group(2, 3, 4, 5))
        if w < 2 or h < 2:
            continue
        info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        if best is None or w * h > best[2] * best[3]:
            best = (x, y, w, h)
    return best
