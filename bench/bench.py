#!/usr/bin/env python3
"""The measuring half of scripts/bench (which builds everything first).

Each contender gets a fresh Wine prefix with its server kept running; the
contenders take turns run by run, so that a slow moment of the machine hits
them alike. Times are wall-clock medians of starting `wine <exe> ...` until it
exits; what matters are the ratios.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

UK = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Rolva"
AK = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\Rolva.exe"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


class Prefix:
    def __init__(self, work, name, user):
        self.root = os.path.join(work, "prefix-" + name)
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
        self.keeper = subprocess.Popen(["wine", "build/bench/bench_noop.exe", "--hold"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)

    def kill(self):
        if getattr(self, "keeper", None):
            self.keeper.kill()
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def wine(self, args, tool=False):
        cmd = args if tool else ["wine"] + args
        return subprocess.run(cmd, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def timed(self, args):
        t = time.perf_counter()
        rc = self.wine(args)
        return (time.perf_counter() - t) * 1000, rc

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--user", required=True)
    a = ap.parse_args()
    w = a.work
    size = os.path.getsize
    rows = []
    for payload in ("demo", "standin"):
        setup = "build/dist/Rolva-Setup.exe" if payload == "demo" else os.path.join(w, "standin-build/dist/Rolva-Setup.exe")
        gz = size(os.path.join(w, payload + ".gz"))
        contenders = {
            "rolva": dict(exe=setup, overhead=size(setup) - gz, uninstall=lambda p: [os.path.join(p.dir, "uninstall.exe"), "/uninstall", "/S"]),
            "nsis-lzma": dict(exe=os.path.join(w, "nsis-lzma-%s.exe" % payload), overhead=size(os.path.join(w, "nsis-lzma-empty.exe")),
                              uninstall=lambda p: [os.path.join(p.dir, "uninstall.exe"), "/S", "_?=" + p.win_dir]),
            "nsis-zlib": dict(exe=os.path.join(w, "nsis-zlib-%s.exe" % payload), overhead=size(os.path.join(w, "nsis-zlib-empty.exe")),
                              uninstall=lambda p: [os.path.join(p.dir, "uninstall.exe"), "/S", "_?=" + p.win_dir]),
            "noop": dict(exe="build/bench/bench_noop.exe", overhead=size("build/bench/bench_noop.exe"), uninstall=None),
        }
        prefixes = {}
        for name in contenders:
            prefixes[name] = Prefix(w, name + "-" + payload, a.user)
            prefixes[name].make()
        times = {n: {"install": [], "update": [], "uninstall": []} for n in contenders}
        for run in range(a.runs + 1):  # the first round warms up and is dropped
            for name, c in contenders.items():
                p = prefixes[name]
                if name == "noop":
                    for k in times[name]:
                        t, _ = p.timed([c["exe"], "/S"])
                        if run:
                            times[name][k].append(t)
                    continue
                p.reset()
                t_i, rc_i = p.timed([c["exe"], "/S"])
                t_u, rc_u = p.timed([c["exe"], "/S"])
                t_x, rc_x = p.timed(c["uninstall"](p))
                if rc_i or rc_u or rc_x:
                    sys.exit("%s (%s): exit codes install %d, update %d, uninstall %d" % (name, payload, rc_i, rc_u, rc_x))
                if run:
                    times[name]["install"].append(t_i)
                    times[name]["update"].append(t_u)
                    times[name]["uninstall"].append(t_x)
        for p in prefixes.values():
            p.kill()
        for name, c in contenders.items():
            med = {k: statistics.median(v) for k, v in times[name].items()}
            rows.append((payload, name, size(c["exe"]), c["overhead"], med))

    print("\n%-8s %-10s %9s %9s %11s %11s %11s" % ("payload", "contender", "size KB", "overh. KB", "install ms", "update ms", "uninst. ms"))
    for payload, name, sz, over, med in rows:
        print("%-8s %-10s %9d %9d %11.0f %11.0f %11.0f" % (payload, name, sz / 1024, over / 1024,
                                                          med["install"], med["update"], med["uninstall"]))
    print("\nratios (contender / rolva; above 1 means Rolva-Setup is faster or smaller):")
    by = {(r[0], r[1]): r for r in rows}
    for payload in ("demo", "standin"):
        base = by[(payload, "rolva")]
        for name in ("nsis-lzma", "nsis-zlib"):
            r = by[(payload, name)]
            print("  %-8s %-10s size %.2f  install %.2f  update %.2f  uninstall %.2f" % (
                payload, name, r[2] / base[2], r[4]["install"] / base[4]["install"],
                r[4]["update"] / base[4]["update"], r[4]["uninstall"] / base[4]["uninstall"]))
        noop = by[(payload, "noop")][4]["install"]
        print("  %-8s rolva - noop: install %+.0f ms, update %+.0f ms, uninstall %+.0f ms" % (
            payload, base[4]["install"] - noop, base[4]["update"] - noop, base[4]["uninstall"] - noop))


if __name__ == "__main__":
    main()
