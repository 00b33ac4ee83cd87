#!/usr/bin/env python3
"""Where the setup's bytes go, from the linker map every setup link writes.

    python3 bench/size_map.py [--build build] [--top 30] [--functions 0]
        [--map MAP] [--exe EXE --gz GZ]

Sums the map's input sections (before the 512-byte file alignment) per
object file and per output section (.text, .rdata, .pdata, .xdata, ...),
prints the largest objects with their split, the section totals, and, from
the built files, the setup's overhead: its size less its packed payload
(what bench/bench.py reports). --functions N also lists the N largest
sections of their own (library templates and inline functions that the
compiler put in a section of their own, by their mangled names).
"""
import argparse
import collections
import os
import re
import sys

# The output sections that end up in the image; the map also lists debug
# sections, which the stripped link leaves empty.
IMAGE = (".text", ".data", ".rdata", ".pdata", ".xdata", ".bss", ".idata",
         ".tls", ".rsrc", ".reloc", ".CRT")

# One input section: " NAME ADDRESS SIZE FILE", or the name alone on its
# line when it is long and the rest on the next.
ENTRY = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
NAME_ONLY = re.compile(r"^ (\S+)$")
REST = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
OUTPUT = re.compile(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
OUTPUT_NAME_ONLY = re.compile(r"^(\.\S+)$")


def short(path):
    """libsetupcore.a(fs.cpp.obj) -> fs.cpp; a library's member keeps its
    library in front (libstdc++.a:...)."""
    m = re.match(r"^(?:.*/)?([^/(]+)\((.+)\)$", path)
    if not m:
        return os.path.basename(path)
    lib, member = m.groups()
    member = re.sub(r"\.obj$|\.o$", "", member)
    if lib in ("libsetupcore.a", "librolvawin.a", "objects.a"):
        return member
    if lib == "libdeflate_decompress.a":
        return "libdeflate:" + member
    return lib + ":" + member


def parse(map_path):
    """Yields (output section, input section name, size, object)."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        sys.exit("no memory map in " + map_path)
    out = None
    pending = None
    for line in lines[start + 1:]:
        m = OUTPUT.match(line)
        if m:
            out = m.group(1)
            pending = None
            continue
        m = OUTPUT_NAME_ONLY.match(line)
        if m:
            out = m.group(1)
            pending = None
            continue
        if out not in IMAGE:
            continue
        m = ENTRY.match(line)
        if m:
            name, _, size, obj = m.groups()
            pending = None
            if int(size, 16) and not obj.startswith("0x"):
                yield out, name, int(size, 16), short(obj.strip())
            continue
        m = NAME_ONLY.match(line)
        if m and not m.group(1).startswith("*"):
            pending = m.group(1)
            continue
        m = REST.match(line)
        if m and pending:
            _, size, obj = m.groups()
            if int(size, 16):
                yield out, pending, int(size, 16), short(obj.strip())
            pending = None
            continue
        pending = None


def kb(n):
    return "%.1f" % (n / 1024)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--map")
    ap.add_argument("--exe")
    ap.add_argument("--gz")
    ap.add_argument("--top", type=int, default=30)
    ap.add_argument("--functions", type=int, default=0)
    a = ap.parse_args()
    b = lambda *p: os.path.join(a.build, *p)
    map_path = a.map or b("windows", "cmd", "setup", "Rolva-Setup.map")
    exe = a.exe or b("dist", "Rolva-Setup.exe")
    gz = a.gz or b("windows", "cmd", "setup", "payload_real", "payload.gz")

    per_obj = collections.defaultdict(collections.Counter)
    per_sec = collections.Counter()
    own = collections.Counter()  # sections of their own: .text$NAME
    for out, name, size, obj in parse(map_path):
        per_obj[obj][out] += size
        per_sec[out] += size
        if "$" in name:
            own[(name, obj)] += size

    shown = (".text", ".rdata", ".data", ".pdata", ".xdata")
    total = lambda c: sum(c.values())
    print("%-34s %8s  %s" % ("object", "bytes", "  ".join("%7s" % s for s in shown)))
    ranked = sorted(per_obj.items(), key=lambda kv: -total(kv[1]))
    for obj, c in ranked[:a.top]:
        print("%-34s %8d  %s" % (obj[:34], total(c), "  ".join("%7d" % c[s] for s in shown)))
    rest = ranked[a.top:]
    if rest:
        print("%-34s %8d  (%d objects)" % ("the rest", sum(total(c) for _, c in rest), len(rest)))
    print()
    print("per section (input sections, before file alignment):")
    for sec, n in sorted(per_sec.items(), key=lambda kv: -kv[1]):
        print("  %-8s %8d  %6s KB" % (sec, n, kb(n)))
    print("  %-8s %8d  %6s KB" % ("all", total(per_sec), kb(total(per_sec))))

    if a.functions:
        print()
        print("largest sections of their own:")
        for (name, obj), n in own.most_common(a.functions):
            print("  %6d  %-24s %s" % (n, obj[:24], name))

    if os.path.exists(exe) and os.path.exists(gz):
        size, packed = os.path.getsize(exe), os.path.getsize(gz)
        print()
        print("%s: %d bytes, payload %d bytes, overhead %d bytes (%s KB)"
              % (os.path.basename(exe), size, packed, size - packed, kb(size - packed)))


if __name__ == "__main__":
    main()
