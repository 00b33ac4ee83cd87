#!/usr/bin/env python3
"""Appends the packed payload to a setup executable, after its image.

The loader maps only what the section table names, so bytes after the last
section's data (an "overlay") stay in the file: the setup reads them from
there, never through memory. Layout, at the end of the image (its sections'
data, and a COFF symbol table with its strings when the link kept one):

    8 bytes   magic "RolvaPK1"
    8 bytes   length of the packed bytes, little-endian
    ...       the packed bytes (gzip)

A signature appended later (Authenticode's certificate table) comes after
them. The executable is rewritten whole (a new file moved over it), and only
when it holds nothing after its image yet.
    tools/attach_payload.py setup.exe payload.gz
"""
import os
import struct
import sys

MAGIC = b"RolvaPK1"


def image_end(pe):
    """Where the image's data ends in the file."""
    if pe[:2] != b"MZ":
        raise ValueError("not an executable")
    nt = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[nt:nt + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    nsec, = struct.unpack_from("<H", pe, nt + 6)
    symptr, nsym = struct.unpack_from("<II", pe, nt + 12)
    optsize, = struct.unpack_from("<H", pe, nt + 20)
    end = 0
    for i in range(nsec):
        at = nt + 24 + optsize + 40 * i
        rawsize, rawptr = struct.unpack_from("<II", pe, at + 16)
        if rawsize:
            end = max(end, rawptr + rawsize)
    if symptr:
        strings = symptr + 18 * nsym
        end = max(end, strings + struct.unpack_from("<I", pe, strings)[0])
    return end


def main():
    exe, gz = sys.argv[1:3]
    with open(exe, "rb") as f:
        pe = f.read()
    with open(gz, "rb") as f:
        packed = f.read()
    end = image_end(pe)
    if end != len(pe):
        sys.exit("%s: %d bytes after its image already" % (exe, len(pe) - end))
    tmp = exe + ".attach"
    with open(tmp, "wb") as f:
        f.write(pe + MAGIC + struct.pack("<Q", len(packed)) + packed)
    os.chmod(tmp, os.stat(exe).st_mode)
    os.replace(tmp, exe)


if __name__ == "__main__":
    main()
