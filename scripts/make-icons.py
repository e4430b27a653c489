#!/usr/bin/env python3
"""Draws the Tolvi icon set: a sheet of paper under a scanner's light bar on a blue tile.

Writes (relative to the repository root):
  ui/icon.png          192 x 192, RGB 8-bit, no alpha (the product image of the setup page)
  icons/32x32.png      RGBA 8-bit
  icons/128x128.png    RGBA 8-bit
  icons/icon.ico       PNG images of 16, 24, 32, 48, 64 and 256 px, RGBA 8-bit, in that order

Only the standard library is used, and the output is the same on every run:
  python3 scripts/make-icons.py
"""

import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = 4  # per axis; 16 samples per pixel smooth the edges


def hex_colour(text, alpha=1.0):
    v = int(text.lstrip("#"), 16)
    return ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, alpha


def in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


TILE_TOP = hex_colour("#2f6fe4")
TILE_BOTTOM = hex_colour("#1c3f9e")
PAPER = hex_colour("#ffffff")
FOLD = hex_colour("#c9d6f5")
TEXT = hex_colour("#9aa9c7")
BEAM = hex_colour("#3ee0f0")
GLOW = hex_colour("#3ee0f0", 0.28)

PAPER_X0, PAPER_X1, PAPER_Y0, PAPER_Y1, FOLD_SIZE = 0.27, 0.73, 0.15, 0.85, 0.15
BEAM_Y, BEAM_HALF = 0.56, 0.032


def layers(x, y, rounded_tile):
    """Yields the colours covering the point (x, y) of the unit square, bottom first."""
    if rounded_tile:
        if not in_rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.2):
            return
    yield mix(TILE_TOP, TILE_BOTTOM, y)

    in_paper = PAPER_X0 <= x <= PAPER_X1 and PAPER_Y0 <= y <= PAPER_Y1
    fold_x = PAPER_X1 - FOLD_SIZE
    fold_y = PAPER_Y0 + FOLD_SIZE
    if in_paper and x > fold_x and y < fold_y:
        # The top right corner is folded over: cut away above the diagonal,
        # the flap lies below it.
        if (x - fold_x) > (y - PAPER_Y0):
            in_paper = False
        else:
            yield FOLD
            in_paper = False
    if in_paper:
        yield PAPER
        for top in (0.33, 0.42, 0.67, 0.76):
            right = 0.53 if top in (0.42, 0.76) else 0.64
            if in_rounded_rect(x, y, 0.35, top - 0.022, right, top + 0.022, 0.022):
                yield TEXT

    # The scanner's light: a soft band over the paper above a bright bar.
    if 0.20 <= x <= 0.80 and BEAM_Y - 0.13 <= y < BEAM_Y:
        t = (y - (BEAM_Y - 0.13)) / 0.13
        yield GLOW[:3] + (GLOW[3] * t,)
    if in_rounded_rect(x, y, 0.14, BEAM_Y - BEAM_HALF, 0.86, BEAM_Y + BEAM_HALF, BEAM_HALF):
        yield BEAM


def render(size, rounded_tile):
    """Returns rows of straight (not premultiplied) RGBA floats."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    r = g = b = a = 0.0
                    for cr, cg, cb, ca in layers(x, y, rounded_tile):
                        r = cr * ca + r * (1 - ca)
                        g = cg * ca + g * (1 - ca)
                        b = cb * ca + b * (1 - ca)
                        a = ca + a * (1 - ca)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a > 0:
                row.append((acc[0] / n / a, acc[1] / n / a, acc[2] / n / a, a))
            else:
                row.append((0.0, 0.0, 0.0, 0.0))
        rows.append(row)
    return rows


def byte(v):
    return max(0, min(255, int(round(v * 255))))


def png(rows, alpha):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((byte(r), byte(g), byte(b)))
            if alpha:
                raw.append(byte(a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    colour_type = 6 if alpha else 2
    ihdr = struct.pack(">IIBBBBB", size, size, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes); each stored as a PNG entry."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = size if size < 256 else 0
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{rel}: {len(data)} bytes")


def main():
    write("ui/icon.png", png(render(192, rounded_tile=False), alpha=False))
    cache = {}

    def rgba(size):
        if size not in cache:
            cache[size] = png(render(size, rounded_tile=True), alpha=True)
        return cache[size]

    write("icons/32x32.png", rgba(32))
    write("icons/128x128.png", rgba(128))
    write("icons/icon.ico", ico([(s, rgba(s)) for s in (16, 24, 32, 48, 64, 256)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
