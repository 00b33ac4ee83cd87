#!/usr/bin/env python3
"""Draws the product's icons and writes them as .ico files.

The setup's icon is stored as PNG at every size (Windows reads PNG images of
any size in an icon since Vista): it lies in the setup's file as it is, where
32-bit bitmaps would take five times the bytes. The program's icons travel
inside the compressed payload, which packs bitmaps better than PNG, so sizes
16..64 stay bitmaps there and only 256 is PNG. Run once by hand; the
generated icons are committed, so a build does not need this script.
    python3 tools/make_icons.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


def rounded_rect(x, y, r):
    # distance-like test for a rounded square covering [0.06, 0.94]
    lo, hi = 0.06, 0.94
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return math.hypot(x - cx, y - cy) <= r and lo <= x <= hi and lo <= y <= hi


def shade_setup(x, y):
    """A blue tile with a white box and a yellow arrow pointing into it."""
    if not rounded_rect(x, y, 0.16):
        return None
    col = (30 + int(40 * y), 90 + int(50 * y), 200 - int(30 * y), 255)
    # box
    if 0.24 <= x <= 0.76 and 0.52 <= y <= 0.82:
        if 0.30 <= x <= 0.70 and 0.58 <= y <= 0.76:
            return (235, 240, 250, 255)
        return (255, 255, 255, 255)
    # arrow shaft and head
    if 0.44 <= x <= 0.56 and 0.14 <= y <= 0.40:
        return (255, 200, 40, 255)
    if 0.40 <= y <= 0.56 and abs(x - 0.5) <= (0.56 - y) * 1.1:
        return (255, 200, 40, 255)
    return col


def shade_app(x, y):
    """A yellow disc with a dark road and a white dashed centre line."""
    d = math.hypot(x - 0.5, y - 0.5)
    if d > 0.46:
        return None
    if d > 0.42:
        return (40, 40, 48, 255)
    if abs(y - 0.5 - (x - 0.5) * 0.3) < 0.12:
        if abs(y - 0.5 - (x - 0.5) * 0.3) < 0.02 and int(x * 10) % 2 == 0:
            return (255, 255, 255, 255)
        return (50, 52, 60, 255)
    return (255, 196, 20, 255)


def shade_admin(x, y):
    """A dark tile with a yellow gear."""
    if not rounded_rect(x, y, 0.12):
        return None
    dx, dy = x - 0.5, y - 0.5
    d = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    teeth = 0.30 + (0.06 if math.cos(8 * a) > 0.2 else 0.0)
    if d < 0.11:
        return (45, 50, 64, 255)
    if d < teeth:
        return (255, 196, 20, 255)
    return (45, 50, 64, 255)


def render(shade, size):
    ss = 4  # supersampling for smooth edges
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c:
                        for k in range(3):
                            acc[k] += c[k] * c[3]
                        acc[3] += c[3]
            n = ss * ss
            if acc[3]:
                row.append(tuple(int(acc[k] / acc[3]) for k in range(3)) + (int(acc[3] / n),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def unfiltered_prediction(kind, line, prev):
    """Each byte less its PNG predictor of the given filter type (0..4)."""
    out = bytearray(len(line))
    for x in range(len(line)):
        a = line[x - 4] if x >= 4 else 0
        b = prev[x]
        c = prev[x - 4] if x >= 4 else 0
        if kind == 0:
            p = 0
        elif kind == 1:
            p = a
        elif kind == 2:
            p = b
        elif kind == 3:
            p = (a + b) // 2
        else:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        out[x] = (line[x] - p) & 255
    return bytes(out)


def filtered(rows, choose):
    raw = b""
    prev = bytes(4 * len(rows))
    for row in rows:
        line = bytes(v for p in row for v in p)
        kind = choose(line, prev)
        raw += bytes([kind]) + unfiltered_prediction(kind, line, prev)
        prev = line
    return raw


def png(rows):
    size = len(rows)

    def chunk(t, data):
        return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data) & 0xFFFFFFFF)

    # The same pixels, stored with whichever filtering packs smallest: one
    # filter type for every row, or per row the one whose bytes sum least.
    def cost(kind, line, prev):
        return sum(v if v < 128 else 256 - v for v in unfiltered_prediction(kind, line, prev))

    choices = [lambda line, prev, k=k: k for k in range(5)]
    choices.append(lambda line, prev: min(range(5), key=lambda k: cost(k, line, prev)))
    idat = min((zlib.compress(filtered(rows, choose), 9) for choose in choices), key=len)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def dib(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
    stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def ico(shade, path, all_png=False):
    images = [png(render(shade, s)) if s == 256 or all_png else dib(render(shade, s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    ico(shade_setup, os.path.join(ROOT, "windows/cmd/setup/setup.ico"), all_png=True)
    ico(shade_app, os.path.join(ROOT, "windows/cmd/rolva/rolva.ico"))
    ico(shade_admin, os.path.join(ROOT, "windows/cmd/rolva/admin.ico"))
