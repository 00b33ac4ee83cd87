#!/usr/bin/env python3
"""Packs a program as a gzip file of several members that a setup can
decompress side by side.

The program is cut into equal pieces; each piece is a complete gzip member
(deflate at level 9, modification time 0, no file name), so the file is an
ordinary gzip stream: `gzip -dc` gives the program back. Every member's
header carries an extra field with one subfield "RM" whose 4 bytes are the
member's whole length (header, deflate data and trailer) as a little-endian
number, so that a reader can find every member without decompressing.
The same input always gives the same bytes.
    tools/pack_payload.py [--pieces N] program.exe payload.gz
"""
import argparse
import struct
import zlib

# Pieces of at least this many bytes, and at most MAX_PIECES of them: the
# setup decodes up to that many members at once, and a piece that small
# costs little compression (each member starts with an empty dictionary).
MIN_PIECE = 128 * 1024
MAX_PIECES = 8

FEXTRA = 4
XFL_MAX = 2  # deflate at its slowest, best setting
OS_UNKNOWN = 255
HEADER_SIZE = 10 + 2 + 8  # fixed part, extra length, one 8-byte subfield
TRAILER_SIZE = 8


def pieces_for(size):
    """How many pieces a program of size bytes is cut into."""
    return max(1, min(MAX_PIECES, -(-size // MIN_PIECE)))


def member(data):
    """One gzip member of data with its length in the header."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY)
    body = c.compress(data) + c.flush()
    total = HEADER_SIZE + len(body) + TRAILER_SIZE
    if total >= 1 << 32 or len(data) >= 1 << 32:
        raise ValueError("piece too large for one member")
    extra = b"RM" + struct.pack("<HI", 4, total)
    header = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, FEXTRA, 0, XFL_MAX, OS_UNKNOWN)
    header += struct.pack("<H", len(extra)) + extra
    assert len(header) == HEADER_SIZE
    trailer = struct.pack("<II", zlib.crc32(data), len(data))
    return header + body + trailer


def pack(data, pieces):
    """The gzip file of data cut into that many equal pieces (the last may be
    shorter; an empty program is one empty member)."""
    step = max(1, -(-len(data) // pieces))
    parts = [data[i:i + step] for i in range(0, len(data), step)] or [b""]
    return b"".join(member(p) for p in parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pieces", type=int, default=0, help="number of members (default: chosen by size)")
    ap.add_argument("program")
    ap.add_argument("out")
    args = ap.parse_args()
    with open(args.program, "rb") as f:
        data = f.read()
    n = args.pieces if args.pieces > 0 else pieces_for(len(data))
    gz = pack(data, n)
    with open(args.out, "wb") as f:
        f.write(gz)


if __name__ == "__main__":
    main()
