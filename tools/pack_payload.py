#!/usr/bin/env python3
"""Packs a program as a gzip file of several members that a setup can
decompress side by side.

The program is cut into equal pieces; each piece is a complete gzip member
(deflated by libdeflate at its strongest level, 12, which is close to zopfli
and far faster; modification time 0, no file name), so the file is an
ordinary gzip stream: `gzip -dc` gives the program back. Pieces are at most
1 MiB, so that a reader holds little of the program at a time. Every member's
header carries an extra field with one subfield "RM" whose 4 bytes are the
member's whole length (header, deflate data and trailer) as a little-endian
number, so that a reader can find every member without decompressing.
The same input always gives the same bytes.
    tools/pack_payload.py [--pieces N] program.exe payload.gz
"""
import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import zlib

# Pieces of 128 KiB to 1 MiB, eight of them where that fits: the setup
# decodes several members at once and holds one per thread; a piece that
# small costs little compression (each member starts with an empty
# dictionary: 0.2 % for 1 MiB pieces of machine code).
MIN_PIECE = 128 * 1024
MAX_PIECE = 1024 * 1024
MAX_PIECES = 8
LEVEL = 12

FEXTRA = 4
XFL_MAX = 2  # deflate at its slowest, best setting
OS_UNKNOWN = 255
HEADER_SIZE = 10 + 2 + 8  # fixed part, extra length, one 8-byte subfield
TRAILER_SIZE = 8


def pieces_for(size):
    """How many pieces a program of size bytes is cut into."""
    piece = min(MAX_PIECE, max(MIN_PIECE, -(-size // MAX_PIECES)))
    return max(1, -(-size // piece))


def deflate(data, tool):
    """Raw deflate data of data: libdeflate's gzip output without its header
    (which must have no optional fields) and trailer."""
    gz = subprocess.run([tool, "-%d" % LEVEL, "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    if len(gz) < 18 or gz[:4] != b"\x1f\x8b\x08\x00":
        raise ValueError("unexpected output of " + tool)
    return gz[10:-8]


def member(data, tool):
    """One gzip member of data with its length in the header."""
    body = deflate(data, tool)
    total = HEADER_SIZE + len(body) + TRAILER_SIZE
    if total >= 1 << 32 or len(data) >= 1 << 32:
        raise ValueError("piece too large for one member")
    extra = b"RM" + struct.pack("<HI", 4, total)
    header = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, FEXTRA, 0, XFL_MAX, OS_UNKNOWN)
    header += struct.pack("<H", len(extra)) + extra
    assert len(header) == HEADER_SIZE
    trailer = struct.pack("<II", zlib.crc32(data), len(data))
    return header + body + trailer


def pack(data, pieces, tool):
    """The gzip file of data cut into that many equal pieces (the last may be
    shorter; an empty program is one empty member), deflated side by side."""
    step = max(1, -(-len(data) // pieces))
    parts = [data[i:i + step] for i in range(0, len(data), step)] or [b""]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        return b"".join(pool.map(lambda p: member(p, tool), parts))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pieces", type=int, default=0, help="number of members (default: chosen by size)")
    ap.add_argument("--deflater", default=shutil.which("libdeflate-gzip"),
                    help="libdeflate's gzip program (Debian: libdeflate-tools)")
    ap.add_argument("program")
    ap.add_argument("out")
    args = ap.parse_args()
    if not args.deflater:
        ap.error("libdeflate-gzip not found (Debian package libdeflate-tools)")
    with open(args.program, "rb") as f:
        data = f.read()
    n = args.pieces if args.pieces > 0 else pieces_for(len(data))
    gz = pack(data, n, args.deflater)
    with open(args.out, "wb") as f:
        f.write(gz)


if __name__ == "__main__":
    main()
