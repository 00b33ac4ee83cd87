#!/usr/bin/env python3
"""Writes a reproducible stand-in for the product program: the demo app
followed by generated data, 6,498,304 bytes in all, that gzip -9 packs to
about 2.7 MB (a real application's mix of code, tables and resources).
    bench/standin.py build/app/Rolva.exe out/Rolva-standin.exe
"""
import random
import sys

SIZE = 6_498_304
REPEAT = 0.45


def main(base_path, out_path):
    base = open(base_path, "rb").read()
    rng = random.Random(20261216)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 10)))
             for _ in range(1500)]
    out = bytearray(base)
    while len(out) < SIZE:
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
    del out[SIZE:]
    open(out_path, "wb").write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
