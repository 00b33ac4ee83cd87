#!/usr/bin/env python3
"""Writes a reproducible stand-in for the product program: the demo app,
unchanged, followed by the bulk a real program's file holds. Windows (and
Wine) load only the sections the PE headers name, so the stand-in is still a
valid PE32+ GUI program that starts, runs and closes exactly as the demo app
does; the setup carries and installs it as any other program. The bulk is an
overlay rather than a section, so that the image mapped at start is the demo
app's and starting the stand-in costs what starting the demo costs.

    bench/standin.py build/app/Rolva.exe out.exe
        6,498,304 bytes of generated bulk (repeats like code, text, tables,
        packed data); gzip -9 packs it 2.3:1
    bench/standin.py --code [--size BYTES] build/app/Rolva.exe out.exe
        64 MiB unless told: the bulk is machine code and data taken from
        Wine's own 64-bit PE libraries (their loaded sections, debug
        information left out), file by file in the fixed order of
        bench/standin-wine-files.txt: 35 % code, the rest their constants,
        resources, export and unwind tables; gzip -9 packs it 2.7:1

Both are the same bytes on every run; the second is the same on every
machine with the same Wine build (Debian's libwine 8.0~repack-4 here).
"""
import argparse
import os
import random
import struct
import sys

MIXED_SIZE = 6_498_304
CODE_SIZE = 64 << 20
REPEAT = 0.45
HERE = os.path.dirname(os.path.abspath(__file__))
WINE_FILES = os.path.join(HERE, "standin-wine-files.txt")
WINE_DIRS = ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows",
             "/usr/lib64/wine/x86_64-windows", "/opt/wine-stable/lib64/wine/x86_64-windows")
SCN_CNT_UNINITIALIZED_DATA = 0x80
SCN_MEM_DISCARDABLE = 0x02000000  # debug information


def mixed_bulk(out, size):
    """Generated data of a real application's mix, appended to out."""
    rng = random.Random(20261216)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 10)))
             for _ in range(1500)]
    while len(out) < size:
        kind = rng.random()
        if kind < 0.135:  # packed, nearly incompressible data
            out += rng.randbytes(rng.randint(256, 4096))
        elif kind < REPEAT:  # code-like: an earlier stretch again, lightly changed
            n = rng.randint(512, 4096)
            start = max(0, len(out) - rng.randint(n, 30000))
            chunk = bytearray(out[start:start + n])
            for _ in range(n // 256):
                chunk[rng.randrange(len(chunk))] = rng.randrange(256)
            out += chunk
        elif kind < 0.65:  # text
            out += b" ".join(rng.choice(words) for _ in range(rng.randint(50, 400))) + b"\n"
        else:  # structured tables: records with slowly growing fields
            v = rng.randint(0, 1 << 20)
            for _ in range(rng.randint(32, 256)):
                v += rng.choice((1, 1, 2, 4, 16))
                out += v.to_bytes(4, "little") + rng.choice(words)[:4].ljust(4, b"\0")


def loaded_sections(path):
    """The (name, bytes) of each section of a PE32+ file that is loaded and
    holds data in the file: code, constants, data, unwind tables, imports,
    exports, resources, relocations; no debug information."""
    with open(path, "rb") as f:
        image = f.read()
    if image[:2] != b"MZ":
        raise ValueError("%s: not a PE file" % path)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", image, pe + 24)[0] != 0x20B:
        raise ValueError("%s: not a PE32+ file" % path)
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    for i in range(count):
        at = pe + 24 + optional_size + 40 * i
        name = image[at:at + 8].rstrip(b"\0").decode("latin-1")
        vsize, _, rsize, rptr = struct.unpack_from("<IIII", image, at + 8)
        flags = struct.unpack_from("<I", image, at + 36)[0]
        if flags & (SCN_CNT_UNINITIALIZED_DATA | SCN_MEM_DISCARDABLE) or not rptr or name.startswith(("/", ".debug")):
            continue
        yield name, image[rptr:rptr + min(vsize or rsize, rsize)]


def wine_dir():
    for d in WINE_DIRS:
        if os.path.isfile(os.path.join(d, "kernel32.dll")):
            return d
    sys.exit("standin: Wine's 64-bit PE libraries not found in any of " + ", ".join(WINE_DIRS))


def code_bulk(out, size):
    """Wine's code and data, file by file in the listed order, appended to out;
    returns how many files and how many bytes of code went in."""
    d = wine_dir()
    names = [n for n in (line.strip() for line in open(WINE_FILES)) if n and not n.startswith("#")]
    files = code = 0
    for name in names:
        if len(out) >= size:
            break
        path = os.path.join(d, name)
        if not os.path.isfile(path):  # another Wine build: other bytes
            print("standin: warning: %s is missing; the stand-in differs from other machines'" % path)
            continue
        files += 1
        for sname, data in loaded_sections(path):
            out += data
            if sname == ".text":
                code += len(data)
    if len(out) < size:
        sys.exit("standin: the listed Wine files hold only %d bytes, %d asked" % (len(out), size))
    return files, code, d


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    ap.add_argument("--code", action="store_true", help="bulk from Wine's machine code (default: generated mix)")
    ap.add_argument("--size", type=int, help="total bytes (default: %d, or %d with --code)" % (MIXED_SIZE, CODE_SIZE))
    ap.add_argument("base", help="the demo app (build/app/Rolva.exe)")
    ap.add_argument("out")
    a = ap.parse_args()
    size = a.size or (CODE_SIZE if a.code else MIXED_SIZE)
    out = bytearray(open(a.base, "rb").read())
    if size < len(out):
        sys.exit("standin: %d bytes asked, the demo app alone has %d" % (size, len(out)))
    if a.code:
        files, code, d = code_bulk(out, size)
        del out[size:]
        print("standin: %s, %d bytes: the demo app and the loaded sections of %d files of %s "
              "(%.0f %% machine code)" % (a.out, size, files, d, 100 * min(code, size) / size))
    else:
        mixed_bulk(out, size)
        del out[size:]
    with open(a.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
