#!/usr/bin/env python3
"""Writes the plug-in's icon: a small waterfall of coloured ridges on a dark
ground, drawn procedurally at each size so the picture is ours and needs no
binary in the repository. Four images: 16x16 and 32x32 in 16 colours,
48x48 and 32x32 in 256 colours."""
import math
import struct
import sys

# 16-colour palette (the classic VGA order, so 4-bit viewers agree).
VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def heat(t):
    """Dark blue -> cyan -> yellow -> dark red, as the graph's colour map."""
    t = max(0.0, min(1.0, t))
    r = min(1.0, max(0.0, 4 * t - 1.5)) if t < 0.875 else 1.0 - (t - 0.875) * 4
    g = min(1.0, max(0.0, 4 * t - 0.5)) if t < 0.625 else max(0.0, 1.0 - (t - 0.625) * 4)
    b = min(1.0, 0.5 + 4 * t) if t < 0.375 else max(0.0, 1.0 - (t - 0.375) * 4)
    return (int(255 * r), int(255 * g), int(255 * b))


def picture(size):
    """RGB rows (top first): three ridges receding up the image."""
    ground = (12, 12, 24)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            colour = ground
            u = x / (size - 1)
            for k in range(3):  # back ridge first, front ridge last
                base = size * (0.45 + 0.2 * k)
                peak = math.exp(-((u - 0.3 - 0.15 * k) ** 2) / 0.01)
                height = size * 0.35 * peak + size * 0.05
                top = base - height
                if top <= y <= base:
                    colour = heat((base - y) / (size * 0.4))
            row.append(colour)
        rows.append(row)
    return rows


def nearest(colour, palette):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(colour, palette[i])))


def palette256():
    pal = [heat(i / 199) for i in range(200)]
    pal += [(12, 12, 24)] + [(0, 0, 0)] * 55
    return pal


def bitmap(size, bits):
    rows = picture(size)
    palette = VGA16 if bits == 4 else palette256()
    indices = [[nearest(c, palette) for c in row] for row in rows]
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         len(palette), 0)
    pal_bytes = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in palette)
    xor = b''
    for row in reversed(indices):  # bottom-up
        if bits == 4:
            line = bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))
        else:
            line = bytes(row)
        line += b'\0' * ((-len(line)) % 4)
        xor += line
    and_stride = ((size + 31) // 32) * 4
    mask = b'\0' * (and_stride * size)  # fully opaque
    return header + pal_bytes + xor + mask


def main(path):
    images = [(16, 4), (32, 4), (48, 8), (32, 8)]
    blobs = [bitmap(size, bits) for size, bits in images]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits), blob in zip(images, blobs):
        colours = 16 if bits == 4 else 0
        out += struct.pack('<BBBBHHII', size, size, colours, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    out += b''.join(blobs)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1])
