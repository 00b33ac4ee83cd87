#!/usr/bin/env python3
"""The measuring half of scripts/bench (which builds everything first).

Each contender (Rolva-Setup, the NSIS peers, the do-nothing exe) gets a Wine
prefix of its own, made fresh once and kept for every payload (each round
starts from a clean profile), with its server kept running. For each payload
the contenders take turns run by run, so that a slow moment of the machine
hits them alike (each round starting with the next contender); the first
round warms up and is dropped.

Time: wall-clock from starting `wine <exe> ...` until it exits. Memory: the
peak resident size of that process, which is the setup's own Windows process
(`wine` becomes it through exec; wineserver and the programs it starts are
other processes), as GNU time reports it. Not wait4 from here: a child
started with vfork, as Python starts it, inherits this script's own peak.
Figures are medians; what matters are the ratios.

Downtime: in each round, after the measured update, one more update runs
while the installed program runs, under bench/downtime_probe.cpp (a Windows
program in the same prefix). The installed Rolva.exe is first made a few
bytes longer (the image is unchanged: the bytes follow it), so that the new
file is told by its size. The probe starts the program with its window hidden
(a shown one waits 2 s in Wine's X11 driver to be withdrawn, as no window
manager runs), waits for its window, starts the setup with /S and polls every
millisecond or so: downtime is from the moment the program's window is gone
(it is destroyed as the program handles WM_CLOSE, so this is a hair after the
close request and the figure a hair short), or its process has exited if a
thread of the probe saw that earlier than a look saw the window go, to the
moment Rolva.exe has the new file's size.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

UK = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Rolva"
AK = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\Rolva.exe"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
STEPS = ("install", "update", "uninstall")
PAYLOADS = ("demo", "standin", "standin64")
PAYLOAD_NAMES = {"demo": "demo", "standin": "6.5 MB stand-in", "standin64": "64 MB stand-in"}
CONTENDERS = ("rolva", "nsis-zlib", "nsis-lzma", "noop")
NAMES = {"rolva": "Rolva-Setup", "nsis-zlib": "NSIS zlib", "nsis-lzma": "NSIS solid LZMA", "noop": "do-nothing exe"}


class Prefix:
    def __init__(self, work, name, user, noop):
        self.root = os.path.join(work, "prefix-" + name)
        self.noop = noop
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.root, "wineprefix"),
                        HOME=os.path.join(self.root, "home"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.users = os.path.join(self.root, "wineprefix", "drive_c", "users", user)
        self.win_dir = "C:\\users\\%s\\AppData\\Local\\Programs\\Rolva" % user
        self.dir = os.path.join(self.users, "AppData", "Local", "Programs", "Rolva")

    def make(self):
        self.kill()
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.env["HOME"])
        self.wine(["wineboot", "-i"], tool=True)
        subprocess.run([WINESERVER, "-w"], env=self.env)
        subprocess.run([WINESERVER, "-p"], env=self.env)
        self.wine(["cmd", "/c", "exit"])
        # Keeps Wine's desktop process alive between runs, as on Windows.
        self.keeper = subprocess.Popen(["wine", self.noop, "--hold"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)

    def kill(self):
        if getattr(self, "keeper", None):
            self.keeper.kill()
            self.keeper.wait()
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def wine(self, args, tool=False):
        cmd = args if tool else ["wine"] + args
        return subprocess.run(cmd, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def measured(self, args):
        """Runs a program; returns its time in ms, exit code and peak
        resident size in MB."""
        peak = os.path.join(self.root, "peak")
        t = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak, "wine"] + args, env=self.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        ms = (time.perf_counter() - t) * 1000
        with open(peak) as f:
            return ms, rc, int(f.read().split()[-1]) / 1024  # KB to MB

    def reset(self):
        """A clean profile: no folder, links or keys."""
        self.wait_gone()
        self.wine(["reg", "delete", UK, "/f"])
        self.wine(["reg", "delete", AK, "/f"])
        shutil.rmtree(self.dir, ignore_errors=True)
        for folder in ("Desktop", os.path.join("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")):
            for name in ("Rolva.lnk", "Rolva — Админка.lnk"):
                p = os.path.join(self.users, folder, name)
                if os.path.exists(p):
                    os.remove(p)

    def wait_gone(self):
        """Lets an uninstaller's self-deletion after exit finish first."""
        for _ in range(100):
            if not os.path.exists(os.path.join(self.dir, "uninstall.exe")):
                return
            time.sleep(0.05)


def programs(build):
    """What runs for each payload: exe, file size in bytes, overhead in bytes
    (size less the compressed program; for NSIS the build of an empty
    program) and how to uninstall."""
    b = lambda *p: os.path.join(build, *p)
    size = os.path.getsize
    noop = b("bench", "bench_noop.exe")
    rolva_uninstall = lambda p: [os.path.join(p.dir, "uninstall.exe"), "/uninstall", "/S"]
    nsis_uninstall = lambda p: [os.path.join(p.dir, "uninstall.exe"), "/S", "_?=" + p.win_dir]
    out = {}
    for payload in PAYLOADS:
        if payload == "demo":
            setup, gz = b("dist", "Rolva-Setup.exe"), b("windows", "cmd", "setup", "payload_real", "payload.gz")
        else:
            setup, gz = b("bench", payload, "Rolva-Setup.exe"), b("bench", "payload_" + payload, "payload.gz")
        c = {"rolva": dict(exe=setup, overhead=size(setup) - size(gz), uninstall=rolva_uninstall)}
        for peer in ("nsis-zlib", "nsis-lzma"):
            c[peer] = dict(exe=b("bench", payload, peer + ".exe"), overhead=size(b("bench", "empty", peer + ".exe")),
                           uninstall=nsis_uninstall)
        c["noop"] = dict(exe=noop, overhead=size(noop), uninstall=None)
        for v in c.values():
            v["size"] = size(v["exe"])
        out[payload] = c
    return out


def describe_standins(build):
    for payload in PAYLOADS[1:]:
        prog = os.path.join(build, "bench", payload, "Rolva.exe")
        n = os.path.getsize(prog)
        packed = os.path.getsize(os.path.join(build, "bench", "payload_" + payload, "payload.gz"))
        gz9 = os.path.getsize(prog + ".gz")
        with open(prog, "rb") as f:
            digest = hashlib.file_digest(f, "sha256").hexdigest()
        print("%s: %s bytes, sha256 %s…; gzip -9 %s bytes (%.2f:1); packed by the build %s bytes (%.2f:1)" % (
            PAYLOAD_NAMES[payload], format(n, ","), digest[:16], format(gz9, ","), n / gz9, format(packed, ","), n / packed))


PAD = 4096  # bytes appended to the installed program before a timed update


def downtime(prefix, setup, probe):
    """One update over the running program, timed by the probe: its figures
    in ms from the setup's start (closed, app_exit, placed, setup_exit) and
    whether the new file was moved into place (1) or the old one rewritten
    (0)."""
    program = os.path.join(prefix.dir, "Rolva.exe")
    new_size = os.path.getsize(program)
    with open(program, "ab") as f:
        f.write(bytes(PAD))
    win = lambda path: "Z:" + os.path.abspath(path).replace("/", "\\")
    r = subprocess.run(["wine", probe, prefix.win_dir + "\\Rolva.exe", str(new_size), win(setup), "/S"],
                       env=prefix.env, capture_output=True, text=True)
    fields = dict(kv.split("=", 1) for kv in r.stdout.split() if "=" in kv)
    if r.returncode or "error" in fields or fields.get("placed_before_close") != "0":
        sys.exit("downtime probe (%s): rc %d: %s %s" % (setup, r.returncode, r.stdout.strip(),
                                                          r.stderr.strip()[-500:]))
    if os.path.getsize(program) != new_size:
        sys.exit("downtime probe (%s): Rolva.exe is not the new file after the update" % setup)
    return fields


def measure(payload, contenders, prefixes, runs, probe):
    """Medians of each step's time and peak memory, and of the update's
    downtime, per contender."""
    times = {n: {k: [] for k in STEPS} for n in contenders}
    mem = {n: {k: [] for k in STEPS} for n in contenders}
    down = {n: {k: [] for k in ("closed", "app_exit", "placed", "downtime", "setup_exit", "max_gap")}
            for n in contenders if n != "noop"}
    moved = {}
    gaps = {n: [] for n in down}  # per run: looks that found no Rolva.exe, their longest stretch, all looks
    order = list(contenders)
    for run in range(runs + 1):  # the first round warms up and is dropped
        for name in order[run % len(order):] + order[:run % len(order)]:  # each goes first in turn
            c, p = contenders[name], prefixes[name]
            if name == "noop":
                got = {k: p.measured([c["exe"], "/S"]) for k in STEPS}
            else:
                p.reset()
                got = {"install": p.measured([c["exe"], "/S"]), "update": p.measured([c["exe"], "/S"])}
                d = downtime(p, c["exe"], probe) if not got["update"][1] else None
                got["uninstall"] = p.measured(c["uninstall"](p))
                if run and d:
                    ms = {k: float(d[k + "_ms"]) for k in ("closed", "app_exit", "placed", "setup_exit", "max_gap")}
                    ms["downtime"] = ms["placed"] - ms["closed"]
                    for k, v in ms.items():
                        down[name][k].append(v)
                    moved[name] = d["moved"] == "1"
                    gaps[name].append((int(d["name_missing_looks"]), float(d["name_missing_ms"]),
                                       int(d["name_looks"])))
            bad = {k: v[1] for k, v in got.items() if v[1]}
            if bad:
                sys.exit("%s (%s): exit codes %s" % (name, payload, bad))
            if run:
                for k, (ms, _, mb) in got.items():
                    times[name][k].append(ms)
                    mem[name][k].append(mb)
    med = lambda d: {n: {k: statistics.median(v) for k, v in s.items()} for n, s in d.items()}
    downs = med(down)
    for n in downs:
        downs[n]["moved"] = moved[n]
        downs[n]["range"] = (min(down[n]["downtime"]), max(down[n]["downtime"]))
        downs[n]["missing_runs"] = sum(1 for g in gaps[n] if g[0])
        downs[n]["runs"] = len(gaps[n])
        downs[n]["missing_ms"] = max(g[1] for g in gaps[n])
        downs[n]["looks"] = statistics.median(g[2] for g in gaps[n])
    return med(times), med(mem), downs


def report(progs, times, mem, downs):
    kb = lambda n: format(round(n / 1024), ",")
    print("\n| payload | contender | setup KB | overhead KB | install ms | update ms | uninstall ms "
          "| peak MB install | peak MB update | peak MB uninstall |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for payload in PAYLOADS:
        for name in CONTENDERS:
            c, t, m = progs[payload][name], times[payload][name], mem[payload][name]
            print("| %s | %s | %s | %s | %s | %.1f | %.1f | %.1f |" % (
                PAYLOAD_NAMES[payload], NAMES[name], kb(c["size"]), kb(c["overhead"]),
                " | ".join("%.0f" % t[k] for k in STEPS), m["install"], m["update"], m["uninstall"]))
    print("\nTime ratios, peer / Rolva-Setup (above 1: Rolva-Setup is faster), of the whole run and of the "
          "time above the do-nothing floor, (peer − floor) / (Rolva − floor):\n")
    print("| payload | step | NSIS zlib / Rolva | NSIS solid LZMA / Rolva | above floor: NSIS zlib / Rolva "
          "| above floor: NSIS solid LZMA / Rolva | Rolva − do-nothing ms |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for payload in PAYLOADS:
        t = times[payload]
        for k in STEPS:
            floor = t["noop"][k]
            above = lambda n: "%.2f" % ((t[n][k] - floor) / (t["rolva"][k] - floor)) if t["rolva"][k] > floor else "–"
            print("| %s | %s | %.2f | %.2f | %s | %s | %+.0f |" % (
                PAYLOAD_NAMES[payload], k, t["nsis-zlib"][k] / t["rolva"][k], t["nsis-lzma"][k] / t["rolva"][k],
                above("nsis-zlib"), above("nsis-lzma"), t["rolva"][k] - floor))
    print("\nUpdate downtime: an update run over the running program, from its window's close to the new "
          "Rolva.exe in place (medians, ms from the setup's start; the range of the downtime over the runs; "
          "the longest pause between two of the probe's looks; the runs in which a thread looking at "
          "Rolva.exe without pause during the update found nothing there, the longest such stretch over "
          "the runs, and that thread's looks per run):\n")
    print("| payload | contender | window gone | process exits | new Rolva.exe in place | downtime ms "
          "| downtime range ms | setup exits | longest poll gap ms | new file | name missing, runs "
          "| name missing, longest ms | looks at the name |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|")
    for payload in PAYLOADS:
        for name in CONTENDERS[:-1]:
            d = downs[payload][name]
            how = "moved into place" if d["moved"] else "rewritten in place"
            print("| %s | %s | %.0f | %.0f | %.0f | %.1f | %.1f–%.1f | %.0f | %.1f | %s | %d of %d | %.3f | %.0f |" % (
                PAYLOAD_NAMES[payload], NAMES[name], d["closed"], d["app_exit"], d["placed"], d["downtime"],
                d["range"][0], d["range"][1], d["setup_exit"], d["max_gap"], how, d["missing_runs"], d["runs"],
                d["missing_ms"], d["looks"]))
    r = {p: mem[p]["rolva"] for p in PAYLOADS}
    peak = lambda p: max(r[p]["install"], r[p]["update"])
    print("\nRolva-Setup peak memory, install or update: %.1f MB (demo), %.1f MB (6.5 MB), %.1f MB (64 MB): "
          "%+.1f MB from 6.5 MB to 64 MB" % (peak("demo"), peak("standin"), peak("standin64"),
                                              peak("standin64") - peak("standin")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the build folder with the bench programs")
    ap.add_argument("--work", required=True, help="where the prefixes go")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--user", required=True)
    a = ap.parse_args()
    progs = programs(a.build)
    describe_standins(a.build)
    prefixes = {n: Prefix(a.work, n, a.user, progs["demo"]["noop"]["exe"]) for n in CONTENDERS}
    times, mem, downs = {}, {}, {}
    probe = os.path.join(a.build, "bench", "downtime_probe.exe")
    try:
        for p in prefixes.values():
            p.make()
        for payload in PAYLOADS:
            started = time.perf_counter()
            times[payload], mem[payload], downs[payload] = measure(payload, progs[payload], prefixes, a.runs, probe)
            print("measured %s in %.0f s" % (PAYLOAD_NAMES[payload], time.perf_counter() - started), flush=True)
    finally:
        for p in prefixes.values():
            p.kill()
    report(progs, times, mem, downs)


if __name__ == "__main__":
    main()
