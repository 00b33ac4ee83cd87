#!/usr/bin/env python3
"""Writes windows/internal/win/unicode_tables.cpp from Python's Unicode data.

The tables: printable ranges (letters, marks, numbers, punctuation, symbols
and the ASCII blank), simple lower-case mappings and simple case foldings,
each as a stream of numbers in 7-bit groups that unicode.cpp unpacks once,
on first use, for binary search; the script reads each stream back against
the data before writing it.
Run by hand when the Unicode version should move; the output is committed,
so a build does not need this script. With --digest it prints, instead, a
digest of every character's properties as the setup must answer them, for
the unit test that checks the tables whole.
    python3 tools/make_unicode_tables.py [--digest]
"""
import os
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "windows", "internal", "win", "unicode_tables.cpp")
HEADER = os.path.join(ROOT, "windows", "internal", "win", "unicode_tables.h")
MAX = 0x110000


def printable(cp):
    if cp == 0x20:
        return True
    return unicodedata.category(chr(cp))[0] in "LMNPS"


def ranges(pred):
    out, start = [], None
    for cp in range(MAX):
        if pred(cp):
            if start is None:
                start = cp
        elif start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, MAX - 1))
    return out


def simple_lower(cp):
    # The one-to-one lower-case mapping; U+0130 is the only letter whose full
    # mapping (two characters) differs from its simple one.
    if cp == 0x130:
        return 0x69
    s = chr(cp).lower()
    return ord(s) if len(s) == 1 else cp


def simple_fold(cp):
    # Status C and S of the case-folding data: the full folding when it is
    # one character, else the simple lower-case mapping (the S entries).
    s = chr(cp).casefold()
    if len(s) == 1:
        return ord(s)
    return simple_lower(cp) if cp != 0x130 else cp


def pairs(fn):
    return [(cp, fn(cp)) for cp in range(MAX) if not 0xD800 <= cp <= 0xDFFF and fn(cp) != cp]


def runs(ps):
    """The pairs as runs (from, delta, count, stride): count characters from
    `from` on, stride apart, each mapped to itself plus delta (upper and lower
    case alternate in many blocks: stride 2)."""
    out = []
    for a, b in ps:
        d = b - a
        if out:
            f, dd, c, s = out[-1]
            if dd == d and c == 1 and a - f in (1, 2):
                out[-1] = (f, d, 2, a - f)
                continue
            if dd == d and c > 1 and a == f + c * s:
                out[-1] = (f, d, c + 1, s)
                continue
        out.append((a, d, 1, 1))
    return out


def varint(n):
    """n >= 0 as 7-bit groups, low first, the high bit set on all but the
    last."""
    out = bytearray()
    while True:
        out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
        n >>= 7
        if not n:
            return out


def zigzag(n):
    return n * 2 if n >= 0 else -n * 2 - 1


def print_stream(rs):
    """Each range as the gap from the end of the one before (from 0) and its
    length minus one."""
    out, nxt = bytearray(), 0
    for lo, hi in rs:
        out += varint(lo - nxt) + varint(hi - lo)
        nxt = hi + 1
    return bytes(out)


def run_stream(rs):
    """Each run as the distance of its first character from the first of the
    one before (from 0), its delta (zigzag), its count and its stride."""
    out, prev = bytearray(), 0
    for f, d, c, s in rs:
        out += varint(f - prev) + varint(zigzag(d)) + varint(c) + varint(s)
        prev = f
    return bytes(out)


def read_varints(data):
    vals, v, shift = [], 0, 0
    for b in data:
        v |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            vals.append(v)
            v, shift = 0, 0
    return vals


def check_print(data, rs):
    vals, got, nxt = read_varints(data), [], 0
    for i in range(0, len(vals), 2):
        lo = nxt + vals[i]
        got.append((lo, lo + vals[i + 1]))
        nxt = lo + vals[i + 1] + 1
    assert got == rs, "printable ranges do not read back"


def check_runs(data, ps):
    vals, got, prev = read_varints(data), {}, 0
    for i in range(0, len(vals), 4):
        f, z, c, s = prev + vals[i], vals[i + 1], vals[i + 2], vals[i + 3]
        d = z // 2 if z % 2 == 0 else -(z + 1) // 2
        for k in range(c):
            got[f + k * s] = f + k * s + d
        prev = f
    assert got == dict(ps), "case runs do not read back"


def emit_bytes(name, data):
    lines = [f"extern const unsigned char {name}[] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join(f"0x{b:02X}," for b in data[i:i + 16]))
    lines.append("};")
    return lines


def emit_pairs(name, ps, counts):
    rs = runs(ps)
    data = run_stream(rs)
    check_runs(data, ps)
    counts[name] = len(rs)
    return emit_bytes(name, data)


WHITE_SPACE = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F,
               0x3000} | set(range(0x2000, 0x200B))


def digest():
    """FNV-1a (64-bit) over one number a character, U+0000 to U+10FFFF:
    printable in bit 0, lower case from bit 1, folding from bit 22, white
    space in bit 43."""
    h, mask = 0xCBF29CE484222325, (1 << 64) - 1
    for cp in range(MAX):
        surrogate = 0xD800 <= cp <= 0xDFFF
        if cp < 0x80:
            p = 0x20 <= cp < 0x7F
            lo = fo = cp + 32 if 0x41 <= cp <= 0x5A else cp
        else:
            p = not surrogate and printable(cp)
            lo = cp if surrogate else simple_lower(cp)
            fo = cp if surrogate else simple_fold(cp)
        v = int(p) | lo << 1 | fo << 22 | int(cp in WHITE_SPACE) << 43
        h = ((h ^ v) * 0x100000001B3) & mask
    return h


def main():
    if sys.argv[1:] == ["--digest"]:
        print(f"Unicode {unicodedata.unidata_version}: 0x{digest():016X}")
        return
    pr = ranges(lambda cp: not (0xD800 <= cp <= 0xDFFF) and printable(cp))
    out = [
        "// Generated by tools/make_unicode_tables.py from Unicode "
        + unicodedata.unidata_version + "; do not edit.",
        '#include "win/unicode_tables.h"',
        "",
        "namespace win::unicode_tables {",
        "",
    ]
    data = print_stream(pr)
    check_print(data, pr)
    out += emit_bytes("printRanges", data)
    counts = {"printRanges": len(pr)}
    out.append("")
    out += emit_pairs("lowerRuns", pairs(simple_lower), counts)
    out.append("")
    out += emit_pairs("foldRuns", pairs(simple_fold), counts)
    out += ["", "}  // namespace win::unicode_tables", ""]
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    head = [
        "// Generated by tools/make_unicode_tables.py from Unicode "
        + unicodedata.unidata_version + "; do not edit.",
        "// The tables of unicode_tables.cpp: streams of numbers in 7-bit groups,",
        "// and how many ranges or runs each one holds.",
        "#pragma once",
        "#include <cstddef>",
        "",
        "namespace win::unicode_tables {",
        "",
    ]
    for name, n in counts.items():
        head.append(f"extern const unsigned char {name}[];")
        head.append(f"constexpr size_t {name}Count = {n};")
    head += ["", "}  // namespace win::unicode_tables", ""]
    with open(HEADER, "w", encoding="utf-8") as f:
        f.write("\n".join(head))
    print(f"wrote {OUT} and {HEADER}", file=sys.stderr)


if __name__ == "__main__":
    main()
