#!/usr/bin/env python3
"""The measuring half of scripts/bench (which builds everything first).

All contenders (Rolva-Setup, the NSIS peers, the do-nothing exe) run in one
Wine prefix, made fresh once per bench, under one running wineserver, one
desktop process (kept alive by a hidden window of the do-nothing exe) and one
display: at small sizes a run is a few hundred ms, and two prefixes, each with
a server and a desktop of its own, differ from each other by more than the
setups do. The contenders take turns within each round, in an order that
rotates from round to round, so that a slow moment of the machine hits them
alike; the first round warms the prefix up (it starts the services that a
first link save or COM call brings up) and is dropped. They install to the
same names (the folder, its two files, the four links, the two registry
keys), so before each contender's turn the bench puts the prefix back to the
state it had after the warm-up: no folder, links or keys, nothing in the
temporary folder that was not there (the setup's log, NSIS's plug-in
folder), and no process of the prefix beyond those that ran then (an
uninstaller's self-deletion runs for a second after it exits).

Time: wall-clock from starting `wine <exe> ...` until it exits. Memory: the
peak resident size of that process, which is the setup's own Windows process
(`wine` becomes it through exec; wineserver and the programs it starts are
other processes), as GNU time reports it. Not wait4 from here: a child
started with vfork, as Python starts it, inherits this script's own peak.
Figures are medians over the rounds with their interquartile range (the
middle half of the rounds); the ratios are taken round by round, each
contender against Rolva-Setup and the do-nothing exe of the same round, and
their median and interquartile range reported.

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

Wine's own costs: after every timed round, each step of each contender runs
a few more times traced, and every figure is printed again with the costs
beside it that Windows does not pay, or pays far cheaper (bench/wine_costs.py
says what and how). The timed runs are never traced.
"""
import argparse
import glob
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
import wine_costs  # noqa: E402

UK = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Rolva"
AK = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\Rolva.exe"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
STEPS = ("install", "update", "uninstall")
PAYLOADS = ("demo", "standin", "standin64")
PAYLOAD_NAMES = {"demo": "demo", "standin": "6.5 MB stand-in", "standin64": "64 MB stand-in"}
CONTENDERS = ("rolva", "rolva-nobarriers", "nsis-zlib", "nsis-lzma", "noop")
PEERS = ("nsis-zlib", "nsis-lzma")
NAMES = {"rolva": "Rolva-Setup", "rolva-nobarriers": "Rolva-Setup without barriers", "nsis-zlib": "NSIS zlib", "nsis-lzma": "NSIS solid LZMA", "noop": "do-nothing exe"}
LINKS = ("Rolva.lnk", "Rolva — Админка.lnk")


def quartiles(values):
    """Median and the interquartile range (25th and 75th percentile, linear
    between the nearest ranks)."""
    v = sorted(values)
    if not v:
        return float("nan"), float("nan"), float("nan")

    def at(q):
        i = q * (len(v) - 1)
        lo = int(i)
        hi = min(lo + 1, len(v) - 1)
        return v[lo] + (v[hi] - v[lo]) * (i - lo)
    return at(0.5), at(0.25), at(0.75)


class Prefix:
    """The one Wine prefix every contender runs in, with its server, desktop
    process and profile kept for the whole bench."""

    def __init__(self, work, user, noop):
        self.root = os.path.join(work, "prefix")
        self.noop = noop
        self.prefix = os.path.join(self.root, "wineprefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix,
                        HOME=os.path.join(self.root, "home"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.users = os.path.join(self.prefix, "drive_c", "users", user)
        self.win_dir = "C:\\users\\%s\\AppData\\Local\\Programs\\Rolva" % user
        self.dir = os.path.join(self.users, "AppData", "Local", "Programs", "Rolva")
        self.temp = os.path.join(self.users, "AppData", "Local", "Temp")
        self.keeper = None
        self.baseline = set()
        self.temp_baseline = set()
        self.settle_waits = []  # ms spent waiting for the prefix to settle before a turn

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
        self.mark()

    def kill(self):
        if self.keeper:
            self.keeper.kill()
            self.keeper.wait()
            self.keeper = None
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def processes(self):
        """The Unix processes of this prefix (Wine's services, the desktop,
        the keeper, any program still running), by pid; wineserver
        included."""
        out = {}
        needle = ("WINEPREFIX=" + self.prefix).encode()
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % d, "rb") as f:
                    if needle not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % d, "rb") as f:
                    out[int(d)] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue
        return out

    def mark(self):
        """Takes the prefix as it stands now as the state every turn starts
        from: its processes and what its temporary folder holds."""
        time.sleep(0.5)
        self.baseline = set(self.processes())
        self.temp_baseline = set(os.listdir(self.temp)) if os.path.isdir(self.temp) else set()

    def settle(self, limit=15.0):
        """Waits until no process of the prefix runs beyond those of the
        marked state (an uninstaller's self-deletion, a program the probe
        started); after the limit, takes what runs as the new state."""
        t = time.perf_counter()
        while time.perf_counter() - t < limit:
            extra = {p: c for p, c in self.processes().items() if p not in self.baseline}
            if not extra:
                self.settle_waits.append((time.perf_counter() - t) * 1000)
                return
            time.sleep(0.02)
        print("warning: still running after %.0f s, taken as the prefix's state: %s" % (
            limit, "; ".join(extra.values())), file=sys.stderr)
        self.baseline |= set(extra)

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
        """Puts back the state of the mark: no folder, links or keys of
        either product (they share the names), nothing new in the temporary
        folder, no process beyond the marked ones."""
        self.wait_gone()
        self.settle()
        self.wine(["cmd", "/c", "reg", "delete", UK, "/f", "&", "reg", "delete", AK, "/f"])
        shutil.rmtree(self.dir, ignore_errors=True)
        for folder in ("Desktop", os.path.join("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")):
            for name in LINKS:
                p = os.path.join(self.users, folder, name)
                if os.path.lexists(p):
                    os.remove(p)
        if os.path.isdir(self.temp):
            for name in set(os.listdir(self.temp)) - self.temp_baseline:
                p = os.path.join(self.temp, name)
                if os.path.isdir(p) and not os.path.islink(p):
                    shutil.rmtree(p, ignore_errors=True)
                else:
                    os.remove(p)
        self.settle()

    def wait_gone(self):
        """Lets an uninstaller's self-deletion after exit finish first: it
        removes the uninstaller, then the folder."""
        for _ in range(200):
            if not os.path.exists(self.dir):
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
        # The same setup built without the flushes before its renames and
        # the registry's (bench/CMakeLists.txt): what durability costs.
        bare = b("bench", payload, "Rolva-Setup-nobarriers.exe")
        c["rolva-nobarriers"] = dict(exe=bare, overhead=size(bare) - size(gz), uninstall=rolva_uninstall)
        for peer in PEERS:
            c[peer] = dict(exe=b("bench", payload, peer + ".exe"), overhead=size(b("bench", "empty", peer + ".exe")),
                           uninstall=nsis_uninstall)
        c["noop"] = dict(exe=noop, overhead=size(noop), uninstall=None)
        for v in c.values():
            v["size"] = size(v["exe"])
        out[payload] = c
    return out


def describe_standins(build, payloads):
    for payload in payloads:
        if payload == "demo":
            continue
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


def turn(prefix, name, c, probe):
    """One contender's turn in a round, from the clean state: its timed
    install, update and uninstall (time ms, exit code, peak MB each) and the
    probe's figures of the update over the running program."""
    if name == "noop":
        # Nothing of its own to clean, but the turn before may still be
        # deleting its uninstaller.
        prefix.wait_gone()
        prefix.settle()
        return {k: prefix.measured([c["exe"], "/S"]) for k in STEPS}, None
    prefix.reset()
    got = {"install": prefix.measured([c["exe"], "/S"]), "update": prefix.measured([c["exe"], "/S"])}
    d = downtime(prefix, c["exe"], probe) if not got["update"][1] else None
    # The program the probe started has exited, and the setup with it.
    prefix.settle()
    got["uninstall"] = prefix.measured(c["uninstall"](prefix))
    return got, d


def measure(payload, contenders, prefix, runs, probe):
    """Every round's figures: times[name][step] and mem[name][step] are lists
    with one value per measured round (the same index is the same round);
    down[name] the probe's figures per round."""
    times = {n: {k: [] for k in STEPS} for n in contenders}
    mem = {n: {k: [] for k in STEPS} for n in contenders}
    down = {n: [] for n in contenders if n != "noop"}
    order = list(contenders)
    for run in range(runs + 1):  # the first round warms up and is dropped
        for name in order[run % len(order):] + order[:run % len(order)]:  # each goes first in turn
            got, d = turn(prefix, name, contenders[name], probe)
            bad = {k: v[1] for k, v in got.items() if v[1]}
            if bad:
                sys.exit("%s (%s): exit codes %s" % (name, payload, bad))
            if run:
                for k, (ms, _, mb) in got.items():
                    times[name][k].append(ms)
                    mem[name][k].append(mb)
                if d:
                    down[name].append(d)
        if run == 0:
            # What the warm-up started for good (COM's service, the shell's
            # helpers) is part of the state every measured turn starts from.
            prefix.reset()
            prefix.mark()
    prefix.reset()
    return times, mem, down


def downtime_summary(rounds):
    ms = {k: [float(d[k + "_ms"]) for d in rounds] for k in ("closed", "app_exit", "placed", "setup_exit", "max_gap")}
    ms["downtime"] = [p - c for p, c in zip(ms["placed"], ms["closed"])]
    out = {k: quartiles(v) for k, v in ms.items()}
    out["moved"] = rounds[-1]["moved"] == "1"
    out["range"] = (min(ms["downtime"]), max(ms["downtime"]))
    missing = [int(d["name_missing_looks"]) for d in rounds]
    out["missing_runs"] = sum(1 for m in missing if m)
    out["runs"] = len(rounds)
    out["missing_ms"] = max(float(d["name_missing_ms"]) for d in rounds)
    out["looks"] = statistics.median(int(d["name_looks"]) for d in rounds)
    return out


def paired(t, name, k):
    """Round by round: the whole-run ratio peer / Rolva, the ratio above the
    floor (peer − floor) / (Rolva − floor) where Rolva is above the floor,
    and Rolva − floor."""
    whole, above, diff = [], [], []
    for peer, rolva, floor in zip(t[name][k], t["rolva"][k], t["noop"][k]):
        whole.append(peer / rolva)
        diff.append(rolva - floor)
        if rolva > floor:
            above.append((peer - floor) / (rolva - floor))
    return whole, above, diff


def report(payloads, progs, times, mem, downs, runs):
    kb = lambda n: format(round(n / 1024), ",")
    iqr = lambda q, f="%.0f": (f + "–" + f) % (q[1], q[2])
    print("\nMedians over %d rounds and their interquartile range (IQR: the middle half of the rounds):" % runs)
    print("\n| payload | contender | setup KB | overhead KB | install ms | install IQR ms | update ms "
          "| update IQR ms | uninstall ms | uninstall IQR ms | peak MB install | peak MB update | peak MB uninstall |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for payload in payloads:
        for name in CONTENDERS:
            c, t, m = progs[payload][name], times[payload][name], mem[payload][name]
            q = {k: quartiles(t[k]) for k in STEPS}
            print("| %s | %s | %s | %s | %s | %.1f | %.1f | %.1f |" % (
                PAYLOAD_NAMES[payload], NAMES[name], kb(c["size"]), kb(c["overhead"]),
                " | ".join("%.0f | %s" % (q[k][0], iqr(q[k])) for k in STEPS),
                statistics.median(m["install"]), statistics.median(m["update"]), statistics.median(m["uninstall"])))
    print("\nTime ratios, peer / Rolva-Setup (above 1: Rolva-Setup is faster), of the whole run and of the "
          "time above the do-nothing floor, (peer − floor) / (Rolva − floor), each taken round by round "
          "against Rolva-Setup and the do-nothing exe of the same round: median and IQR over the rounds "
          "(* where the IQR holds 1: this run does not tell the two apart):\n")
    print("| payload | step | NSIS zlib / Rolva | IQR | NSIS solid LZMA / Rolva | IQR "
          "| above floor: NSIS zlib / Rolva | IQR | above floor: NSIS solid LZMA / Rolva | IQR "
          "| Rolva − do-nothing ms | IQR ms |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    def cell(values):
        if not values:
            return "– | –"
        q = quartiles(values)
        return "%.2f%s | %s" % (q[0], "*" if q[1] <= 1 <= q[2] else "", iqr(q, "%.2f"))
    for payload in payloads:
        t = times[payload]
        for k in STEPS:
            zw, za, diff = paired(t, "nsis-zlib", k)
            lw, la, _ = paired(t, "nsis-lzma", k)
            d = quartiles(diff)
            print("| %s | %s | %s | %s | %s | %s | %+.0f | %s |" % (
                PAYLOAD_NAMES[payload], k, cell(zw), cell(lw), cell(za), cell(la), d[0],
                "%+.0f–%+.0f" % (d[1], d[2])))
    print("\nDurability: Rolva-Setup with its barriers (each new file flushed before the rename that names it, "
          "the registry flushed once the registration is removed, before the uninstaller goes) against the same "
          "setup built without them, round by round: the difference, and the ratio of the time above the "
          "do-nothing floor, (with − floor) / (without − floor) (median and IQR over the rounds):\n")
    print("| payload | step | with ms | without ms | with − without ms | IQR ms | above floor: with / without | IQR |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for payload in payloads:
        t = times[payload]
        for k in STEPS:
            diff, ratio = [], []
            for w, wo, floor in zip(t["rolva"][k], t["rolva-nobarriers"][k], t["noop"][k]):
                diff.append(w - wo)
                if wo > floor:
                    ratio.append((w - floor) / (wo - floor))
            d, r = quartiles(diff), quartiles(ratio)
            print("| %s | %s | %.0f | %.0f | %+.0f | %+.0f–%+.0f | %.3f | %.3f–%.3f |" % (
                PAYLOAD_NAMES[payload], k, quartiles(t["rolva"][k])[0], quartiles(t["rolva-nobarriers"][k])[0],
                d[0], d[1], d[2], r[0], r[1], r[2]))
    print("\nUpdate downtime: an update run over the running program, from its window's close to the new "
          "Rolva.exe in place (medians, ms from the setup's start; the IQR and the range of the downtime over "
          "the rounds; the longest pause between two of the probe's looks; the rounds in which a thread looking "
          "at Rolva.exe without pause during the update found nothing there, the longest such stretch over "
          "the rounds, and that thread's looks per round):\n")
    print("| payload | contender | window gone | process exits | new Rolva.exe in place | downtime ms "
          "| downtime IQR ms | downtime range ms | setup exits | longest poll gap ms | new file "
          "| name missing, runs | name missing, longest ms | looks at the name |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|")
    for payload in payloads:
        for name in CONTENDERS[:-1]:
            d = downs[payload][name]
            how = "moved into place" if d["moved"] else "rewritten in place"
            print("| %s | %s | %.0f | %.0f | %.0f | %.1f | %s | %.1f–%.1f | %.0f | %.1f | %s | %d of %d | %.3f "
                  "| %.0f |" % (
                      PAYLOAD_NAMES[payload], NAMES[name], d["closed"][0], d["app_exit"][0], d["placed"][0],
                      d["downtime"][0], iqr(d["downtime"], "%.1f"), d["range"][0], d["range"][1],
                      d["setup_exit"][0], d["max_gap"][0], how, d["missing_runs"], d["runs"], d["missing_ms"],
                      d["looks"]))
    r = {p: mem[p]["rolva"] for p in payloads}
    peak = lambda p: max(statistics.median(r[p]["install"]), statistics.median(r[p]["update"]))
    print("\nRolva-Setup peak memory, install or update: " +
          ", ".join("%.1f MB (%s)" % (peak(p), PAYLOAD_NAMES[p]) for p in payloads) +
          ("; %+.1f MB from 6.5 MB to 64 MB" % (peak("standin64") - peak("standin"))
           if "standin" in payloads and "standin64" in payloads else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the build folder with the bench programs")
    ap.add_argument("--work", required=True, help="where the prefix goes")
    ap.add_argument("--runs", type=int, default=10, help="measured rounds (one more warms up)")
    ap.add_argument("--user", required=True)
    ap.add_argument("--payloads", default=",".join(PAYLOADS),
                    help="comma-separated, of: " + ", ".join(PAYLOADS))
    ap.add_argument("--wine-cost-runs", type=int, default=3,
                    help="traced runs of each step, after the timed rounds, that tell Wine's own costs (0: none)")
    a = ap.parse_args()
    payloads = [p for p in PAYLOADS if p in a.payloads.split(",")]
    if not payloads or set(a.payloads.split(",")) - set(PAYLOADS):
        sys.exit("--payloads: of %s" % ", ".join(PAYLOADS))
    progs = programs(a.build)
    describe_standins(a.build, payloads)
    prefix = Prefix(os.path.abspath(a.work), a.user, progs["demo"]["noop"]["exe"])
    times, mem, downs = {}, {}, {}
    probe = os.path.join(a.build, "bench", "downtime_probe.exe")
    try:
        prefix.make()
        for payload in payloads:
            started = time.perf_counter()
            times[payload], mem[payload], down = measure(payload, progs[payload], prefix, a.runs, probe)
            downs[payload] = {n: downtime_summary(v) for n, v in down.items()}
            print("measured %s in %.0f s" % (PAYLOAD_NAMES[payload], time.perf_counter() - started), flush=True)
        # Untimed, after every timed round: the traced runs that tell Wine's
        # own costs apart.
        wine = {}
        for payload in payloads if a.wine_cost_runs > 0 else ():
            started = time.perf_counter()
            wine[payload] = wine_costs.measure(prefix, progs[payload], STEPS, a.wine_cost_runs,
                                               os.path.join(prefix.root, "traces", payload))
            print("traced %s for Wine's own costs in %.0f s" % (PAYLOAD_NAMES[payload],
                                                                 time.perf_counter() - started), flush=True)
    finally:
        prefix.kill()
    w = quartiles(prefix.settle_waits)
    print("waits for the prefix to settle before a turn: median %.0f ms, IQR %.0f–%.0f ms, longest %.0f ms" % (
        w[0], w[1], w[2], max(prefix.settle_waits)))
    report(payloads, progs, times, mem, downs, a.runs)
    if wine:
        wine_costs.report(payloads, PAYLOAD_NAMES, NAMES, STEPS, times, wine, quartiles, a.wine_cost_runs)


if __name__ == "__main__":
    main()
