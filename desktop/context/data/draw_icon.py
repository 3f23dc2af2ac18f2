#!/usr/bin/env python3
"""Draws the application icon at every size the desktop installs.

A dark tile with a young plant (stem, three leaves) under a sun. Each size is
drawn from the shapes themselves, with each pixel's coverage taken from the
signed distance to the shape's edge, so small sizes stay sharp instead of being
a shrunken large picture. Only the standard library is used; the output is the
same bytes on every run.

    draw_icon.py [output folder]    (default: icons/ beside this script)
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


TILE_TOP = hex_colour("#5A5A5A")
TILE_BOTTOM = hex_colour("#3A3A3A")
TILE_EDGE = hex_colour("#6B6B6B")
LEAF = hex_colour("#6CCC15")
LEAF_DARK = hex_colour("#4E9A0F")
SUN = hex_colour("#F2B233")
SOIL = hex_colour("#7A5A34")


# Shapes answer the signed distance from a point (unit square, y down) to
# their edge: negative inside. Each has a bounding box for culling.

def rounded_square(lo, hi, radius):
    def sd(x, y):
        cx = cy = (lo + hi) / 2
        half = (hi - lo) / 2 - radius
        qx = abs(x - cx) - half
        qy = abs(y - cy) - half
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return sd, (lo, lo, hi, hi)


def disc(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def ellipse(cx, cy, rx, ry):
    # Distance scaled by the nearer radius: exact on the axes, close enough
    # elsewhere for an edge one pixel wide.
    def sd(x, y):
        k = math.hypot((x - cx) / rx, (y - cy) / ry)
        return (k - 1.0) * min(rx, ry)
    return sd, (cx - rx, cy - ry, cx + rx, cy + ry)


def leaf(base, tip, width):
    """A lens from base to tip: the intersection of two equal discs."""
    (bx, by), (tx, ty) = base, tip
    mx, my = (bx + tx) / 2, (by + ty) / 2
    half_length = math.hypot(tx - bx, ty - by) / 2
    h = width / 2
    r = (half_length ** 2 + h ** 2) / (2 * h)
    nx, ny = -(ty - by) / (2 * half_length), (tx - bx) / (2 * half_length)
    c1 = (mx + nx * (r - h), my + ny * (r - h))
    c2 = (mx - nx * (r - h), my - ny * (r - h))

    def sd(x, y):
        return max(math.hypot(x - c1[0], y - c1[1]) - r, math.hypot(x - c2[0], y - c2[1]) - r)
    pad = h
    return sd, (min(bx, tx) - pad, min(by, ty) - pad, max(bx, tx) + pad, max(by, ty) + pad)


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def stroke(points, thickness):
    """A round-capped line through points."""
    half = thickness / 2

    def sd(x, y):
        return min(segment_distance(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1)) - half
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sd, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)


def bezier(p0, p1, p2, steps=24):
    return [((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0],
             (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1])
            for t in (i / steps for i in range(steps + 1))]


def toward(a, b, fraction):
    return (a[0] + (b[0] - a[0]) * fraction, a[1] + (b[1] - a[1]) * fraction)


def scene():
    """The drawing, back to front: (shape, colour or colour function)."""
    tile, tile_box = rounded_square(0.0625, 0.9375, 0.17)
    inner, inner_box = rounded_square(0.075, 0.925, 0.158)

    def tile_colour(x, y):
        t = min(max((y - 0.0625) / 0.875, 0.0), 1.0)
        return tuple(a + (b - a) * t for a, b in zip(TILE_TOP, TILE_BOTTOM))

    leaves = [((0.490, 0.700), (0.215, 0.575), 0.15),
              ((0.505, 0.555), (0.790, 0.470), 0.14),
              ((0.478, 0.370), (0.405, 0.150), 0.11)]
    items = [((tile, tile_box), TILE_EDGE), ((inner, inner_box), tile_colour),
             (disc(0.735, 0.255, 0.085), SUN),
             (ellipse(0.5, 0.865, 0.27, 0.045), SOIL),
             (stroke(bezier((0.485, 0.860), (0.535, 0.600), (0.470, 0.330)), 0.035), LEAF_DARK)]
    for base, tip, width in leaves:
        items.append((leaf(base, tip, width), LEAF))
        items.append((stroke([toward(base, tip, 0.08), toward(base, tip, 0.80)], 0.012), LEAF_DARK))
    return items


def render(size):
    pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]  # premultiplied RGBA
    for (sd, box), colour in scene():
        x0 = max(0, int(math.floor(box[0] * size)) - 1)
        y0 = max(0, int(math.floor(box[1] * size)) - 1)
        x1 = min(size, int(math.ceil(box[2] * size)) + 1)
        y1 = min(size, int(math.ceil(box[3] * size)) + 1)
        for py in range(y0, y1):
            y = (py + 0.5) / size
            for px in range(x0, x1):
                x = (px + 0.5) / size
                coverage = min(max(0.5 - sd(x, y) * size, 0.0), 1.0)
                if coverage <= 0.0:
                    continue
                rgb = colour(x, y) if callable(colour) else colour
                dst = pixels[py * size + px]
                keep = 1.0 - coverage
                for c in range(3):
                    dst[c] = rgb[c] * coverage + dst[c] * keep
                dst[3] = coverage + dst[3] * keep
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            r, g, b, a = pixels[py * size + px]
            if a > 0.0:
                r, g, b = r / a, g / a, b / a
            row += bytes(int(round(min(max(v, 0.0), 1.0) * 255)) for v in (r, g, b, a))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
    os.makedirs(folder, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(folder, "icon-%d.png" % size), "wb") as out:
            out.write(png(size, render(size)))


if __name__ == "__main__":
    main()
