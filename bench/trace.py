#!/usr/bin/env python3
"""Where a small run's time goes under Wine: traces a silent install, an
update and an uninstall of Rolva-Setup and of the NSIS zlib peer, and the
do-nothing exe (demo payload), in one warm prefix set up and reset as the
bench does it, each step --reps times, splits every run into its phases
(phases() says how) and prints their medians as a table for
docs/benchmark.md, with the same steps untraced for comparison.

  xvfb-run -a python3 bench/trace.py --build build --work build-trace --user "$(whoami)" --reps 7 [--timeline]

An uninstall split by what the program calls (bench/uninstall_phases.py),
the current setup beside an older commit's in the same rounds:

  xvfb-run -a python3 bench/trace.py --build build --work build-trace --user "$(whoami)" --reps 7 \
      --contenders rolva,nsis-zlib --steps uninstall --breakdown --before OLD/Rolva-Setup.exe=56eefbc

Each traced run has WINEDEBUG=+pid,+timestamp,+process,+loaddll and +relay
limited (RelayInclude) to the calls that mark the phases of a run: file,
registry, thread, wait, window, COM and known-folder calls. Wine's
timestamps are its tick count, read from the same clock as time.clock_gettime
(CLOCK_MONOTONIC_RAW) here, so the launch of `wine` and the end of its
process go on the same axis. The full traces stay in the work folder
(<contender>-<step>-<rep>.trace, with the launch and end in .times beside);
--timeline prints the first traced run of each step: every DLL load,
process start and exit, and every relayed call that took 1 ms or more or
starts a phase, with its time from the launch.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import uninstall_phases  # noqa: E402

# The calls that mark phases. Relay thunks are made for these alone; every
# other call runs at full speed.
RELAY = ("GetCommandLineW CreateFileW MoveFileExW MoveFileWithProgressW ReplaceFileW CreateHardLinkW "
         "SetFileInformationByHandle DeleteFileW CreateDirectoryW RemoveDirectoryW FlushFileBuffers LockFileEx "
         "CreateThread WaitForSingleObject WaitForMultipleObjects WaitForSingleObjectEx "
         "WaitForMultipleObjectsEx Sleep SleepEx ExitProcess LoadLibraryExW LoadLibraryW LoadLibraryExA "
         "LoadLibraryA CreateProcessW CreateMutexW CreateEventW RegCreateKeyExW RegSetValueExW RegOpenKeyExW "
         "RegDeleteKeyW RegDeleteTreeW RegCloseKey FindWindowW FindWindowExW EnumWindows PostMessageW "
         "SendMessageTimeoutW GetShellWindow GetDesktopWindow OpenProcess CoInitializeEx CoInitialize "
         "OleInitialize CoUninitialize CoCreateInstance SHGetKnownFolderPath SHGetFolderPathW "
         "SHGetSpecialFolderLocation SHGetSpecialFolderPathW SHChangeNotify SHCreateStreamOnFileEx "
         "CreateWindowExW RegisterClassExW RegisterClassW WriteFile").split()

LINE = re.compile(r"^(\d+)\.(\d{3}):([0-9a-f]{4}):([0-9a-f]{4}):(.*)$")
CALL = re.compile(r"^Call ([\w.]+)\((.*)\) ret=([0-9a-f]+)$")
RET = re.compile(r"^Ret  ([\w.]+)\(.*\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000


def traced(prefix, args, out):
    env = dict(prefix.env, WINEDEBUG="+pid,+timestamp,+process,+loaddll,+relay,-seh")
    t0 = now_ms()
    with open(out, "w") as f:
        rc = subprocess.run(["wine"] + args, env=env, stdout=subprocess.DEVNULL, stderr=f).returncode
    return t0, now_ms(), rc


def timeline(path, t0, t1, min_ms=1.0):
    """The events worth reading, as (ms from launch, pid, tid, text)."""
    events, open_calls = [], {}
    with open(path, errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            t = int(m[1]) * 1000 + int(m[2]) - t0
            pid, tid, rest = m[3], m[4], m[5]
            if rest.startswith("Call "):
                c = CALL.match(rest)
                if c:
                    open_calls.setdefault((pid, tid), []).append((t, c[1], c[2][:160]))
                continue
            if rest.startswith("Ret  "):
                r = RET.match(rest)
                stack = open_calls.get((pid, tid))
                if r and stack:
                    start, name, args = stack.pop()
                    if t - start >= min_ms or name.split(".")[-1] in (
                            "GetCommandLineW", "CreateThread", "CoInitializeEx", "CoCreateInstance", "ExitProcess",
                            "CreateProcessW", "RegCreateKeyExW", "FindWindowW", "PostMessageW", "MoveFileExW",
                            "CreateHardLinkW", "SetFileInformationByHandle", "SHGetKnownFolderPath",
                            "SHChangeNotify", "LoadLibraryExW", "LoadLibraryW", "LoadLibraryA", "CreateWindowExW"):
                        events.append((start, pid, tid, "%s(%s) %.1f ms" % (name, args, t - start)))
                continue
            if "loaddll" in rest or ":process:" in rest:
                events.append((t, pid, tid, rest[:220]))
    for (pid, tid), stack in open_calls.items():
        for start, name, args in stack:  # never returned: ExitProcess, a wait cut by the exit
            events.append((start, pid, tid, "%s(%s) (no return)" % (name, args)))
    events.sort()
    events.append((t1 - t0, "----", "----", "wine exits"))
    return events


PHASES = ("wine start-up", "DLL loads and init", "of which display driver and theming", "checks before the payload",
          "payload", "uninstaller", "links", "of which waits for winemenubuilder", "close request", "moves",
          "registry", "uninstall's own work", "of which starting the self-deletion", "exit", "total")


def phases(path, t0, t1, uninstall=False):
    """The run split into phases, in ms, by markers every setup shows:
      wine start-up            launch until the exe is mapped
      DLL loads and init       until the exe's own code first calls out (its entry)
        of which display ...   winex11.drv's load until the call that brought it in returns, theming
                               included (inside another phase when it comes later: Rolva-Setup's
                               first link thread registers COM's window class)
      checks before payload    entry until the program file is created
      payload                  until the uninstaller's file is created
      uninstaller              until the first link is started
      links                    until the last link is saved (Rolva-Setup: its link threads joined)
        of which waits ...     the longest sum, on one thread, of the spawns of winemenubuilder.exe and the
                               waits for it (a CreateProcessW until that thread's next call)
      close request            links saved until the first move onto Rolva.exe (NSIS asks first, as part of
                               the checks)
      moves                    until the registry is written
      registry                 until ExitProcess
      uninstall's own work     (an uninstall) entry until ExitProcess
        of which starting ...  (Rolva-Setup's uninstall) its CreateProcessW of cmd.exe
      exit                     ExitProcess until wine exits
    A program that makes no call of its own that is traced (the do-nothing
    exe) counts its DLL loads until ExitProcess.
    The exe is mapped at 0x140000000; a call whose return address lies there is the exe's own."""
    ev = []  # (ms, tid, kind, text)
    main_pid = None
    with open(path, errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            pid = m[3]
            if main_pid is None:
                main_pid = pid
            if pid != main_pid:
                continue
            ev.append((int(m[1]) * 1000 + int(m[2]) - t0, m[4], m[5]))

    def first(pred, after=-1e9):
        for t, tid, text in ev:
            if t >= after and pred(tid, text):
                return t, tid
        return None, None

    mapped, _ = first(lambda tid, x: "loaddll" in x and ": native" in x)
    entry, _ = first(lambda tid, x: x.startswith("Call ") and " ret=14" in x and "PE DLL" not in x)
    # The display driver comes in the middle of a call (a class's
    # registration, a DLL's start): its span is that call's, from the
    # driver's load until the call returns.
    x11 = theme = None
    stacks = {}
    for t, tid, x in ev:
        st = stacks.setdefault(tid, [])
        if x.startswith("Call "):
            st.append(x)
        elif x.startswith("Ret  ") and st:
            st.pop()
            if x11 is not None and tid == x11_tid and len(st) < x11_depth:
                theme = t
                break
        elif x11 is None and "loaddll" in x and "winex11.drv" in x:
            x11, x11_tid, x11_depth = t, tid, len(st)
    exe_new, _ = first(lambda tid, x: x.startswith("Call ") and "CreateFileW" in x and
                       re.search(r'Rolva\\\\Rolva\.exe(\.new)?"', x) and ",4000" in x)
    if exe_new is None:  # Rolva-Setup opens it for writing with other access bits
        exe_new, _ = first(lambda tid, x: x.startswith("Call ") and "CreateFileW" in x and
                           re.search(r'Rolva\\\\Rolva\.exe(\.new)?"', x))
    unins, _ = first(lambda tid, x: x.startswith("Call ") and "CreateFileW" in x and
                     re.search(r'uninstall\.exe(\.new)?"', x), after=exe_new or 0)
    link0, _ = first(lambda tid, x: x.startswith("Call ") and ("CoCreateInstance" in x or "CreateThread" in x),
                     after=unins or entry or 0)
    exitp, _ = first(lambda tid, x: x.startswith("Call ") and "ExitProcess" in x)
    reg, _ = first(lambda tid, x: x.startswith("Call ") and "RegCreateKeyExW(ffffffff80000001" in x and
                   ("Uninstall" in x or "App Paths" in x), after=link0 or 0)
    # The end of the links: Rolva-Setup joins its threads; NSIS saves on its
    # main thread, the last link ending with its wait for winemenubuilder.
    join = [t for t, tid, x in ev if x.startswith("Ret  ") and "WaitForMultipleObjects" in x]
    spawns = {}  # tid: [call times of CreateProcessW winemenubuilder]
    waits = {}
    pending = {}
    for t, tid, x in ev:
        if tid in pending and (x.startswith("Call ") or x.startswith("Ret  ")) and "CreateProcessW" not in x:
            waits[tid] = waits.get(tid, 0) + t - pending.pop(tid)
        if x.startswith("Call ") and "CreateProcessW" in x and "winemenubuilder" in x:
            pending[tid] = t
            spawns.setdefault(tid, []).append(t)
    last_spawn_end = None
    if spawns:
        lasts = []
        for tid, calls in spawns.items():
            nxt, _ = first(lambda t2, x: t2 == tid and (x.startswith("Call ") or x.startswith("Ret  ")) and
                           "CreateProcessW" not in x, after=calls[-1] + 0.001)
            lasts.append(nxt if nxt is not None else calls[-1])
        last_spawn_end = max(lasts)
    links_end = join[-1] if join and join[-1] > (link0 or 0) else last_spawn_end
    move, _ = first(lambda tid, x: x.startswith("Call ") and ("MoveFileExW" in x or "CreateHardLinkW" in x) and
                    re.search(r'Rolva\\\\Rolva\.exe', x), after=links_end or 0)
    end = t1 - t0

    def span(a, b):
        return None if a is None or b is None else max(0, b - a)
    out = {
        "wine start-up": mapped,
        "DLL loads and init": span(mapped, entry),
        "of which display driver and theming": span(x11, theme),
        "checks before the payload": span(entry, exe_new),
        "payload": span(exe_new, unins),
        "uninstaller": span(unins, link0),
        "links": span(link0, links_end),
        "of which waits for winemenubuilder": max(waits.values()) if waits else None,
        "close request": span(links_end, move) if move is not None else None,
        "moves": span(move, reg) if move is not None else None,
        "registry": span(reg, exitp),
        "exit": span(exitp, end),
        "total": end,
    }
    if entry is None:
        out["DLL loads and init"] = span(mapped, exitp)
    if uninstall:
        for k in ("checks before the payload", "payload", "uninstaller", "links", "close request", "moves",
                  "registry"):
            out[k] = None
        out["uninstall's own work"] = span(entry, exitp)
        cmd = [t for t, tid, x in ev if x.startswith("Call ") and "CreateProcessW" in x and "cmd.exe" in x]
        cmd_ret = [t for t, tid, x in ev if x.startswith("Ret  ") and "CreateProcessW" in x]
        if cmd and cmd_ret:
            out["of which starting the self-deletion"] = span(cmd[0], min(r for r in cmd_ret if r >= cmd[0]))
        out["winemenubuilder spawns"] = 0
        return out
    if move is None:  # NSIS writes in place; registry follows the links
        out["close request"] = None
        out["moves"] = None
        out["registry"] = span(links_end, exitp) if reg is not None else None
    out["winemenubuilder spawns"] = sum(len(v) for v in spawns.values())
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--reps", type=int, default=5, help="traced runs of each step; the table shows medians")
    ap.add_argument("--timeline", action="store_true", help="also print the first traced run's timeline")
    ap.add_argument("--min-ms", type=float, default=1.0)
    ap.add_argument("--setup", help="the Rolva-Setup.exe to trace instead of the build's (an older commit's)")
    ap.add_argument("--contenders", default="rolva,nsis-zlib,noop", help="comma-separated, of: rolva, nsis-zlib, noop")
    ap.add_argument("--before", metavar="EXE[=LABEL]",
                    help="an older Rolva-Setup.exe traced beside the current one, in the same rounds")
    ap.add_argument("--breakdown", action="store_true",
                    help="also split each traced uninstall by what the program calls (bench/uninstall_phases.py)")
    ap.add_argument("--steps", default="install,update,uninstall",
                    help="the steps whose traced runs are shown (every step runs: an uninstall needs an install)")
    a = ap.parse_args()
    progs = bench.programs(os.path.abspath(a.build))["demo"]
    if a.setup:
        progs["rolva"] = dict(progs["rolva"], exe=os.path.abspath(a.setup))
    labels = dict(bench.NAMES)
    if a.before:
        # An older setup as one more contender, taking its turn in every
        # round beside the current one: both see the same machine.
        path, _, label = a.before.partition("=")
        progs["rolva-before"] = dict(progs["rolva"], exe=os.path.abspath(path))
        labels["rolva-before"] = "Rolva-Setup at " + (label or os.path.basename(path))
        labels["rolva"] = "Rolva-Setup now"
    a.work = os.path.abspath(a.work)
    prefix = bench.Prefix(a.work, a.user, os.path.abspath(progs["noop"]["exe"]))
    names = tuple(n for n in ("rolva", "nsis-zlib", "noop") if n in a.contenders.split(","))
    if a.before:
        names = ("rolva-before",) + names
    steps = ("install", "update", "uninstall")
    shown = tuple(s for s in steps if s in a.steps.split(","))
    got = {(n, s): [] for n in names for s in steps}
    split = {n: [] for n in names}
    untraced = {(n, s): [] for n in names for s in steps}
    try:
        prefix.make()
        prefix.wine(["reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
                     ";".join(RELAY + (uninstall_phases.RELAY_EXTRA if a.breakdown else [])), "/f"])
        if a.breakdown:
            prefix.wine(["reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayFromExclude", "/t", "REG_SZ",
                         "/d", ";".join(uninstall_phases.RELAY_FROM_EXCLUDE), "/f"])
        probe = os.path.join(a.build, "bench", "downtime_probe.exe")
        for name in names:  # a warm-up turn each, as the bench's first round
            bench.turn(prefix, name, progs[name], probe)
        prefix.reset()
        prefix.mark()
        for rep in range(a.reps):
            for name in names:
                c = progs[name]
                prefix.reset()
                for step in steps:
                    args = [c["exe"], "/S"] if step != "uninstall" or not c["uninstall"] else c["uninstall"](prefix)
                    out = os.path.join(a.work, "%s-%s-%d.trace" % (name, step, rep))
                    t0, t1, rc = traced(prefix, args, out)
                    if rc:
                        sys.exit("%s %s: exit code %d (%s)" % (name, step, rc, out))
                    with open(out + ".times", "w") as f:  # launch and end, for phases() later
                        f.write("%f %f\n" % (t0, t1))
                    got[name, step].append(phases(out, t0, t1, step == "uninstall"))
                    if a.breakdown and step == "uninstall" and c["uninstall"]:
                        split[name].append(uninstall_phases.breakdown(out, t0, t1))
                    if a.timeline and rep == 0 and step in shown:
                        print("\n== %s, %s: %.0f ms traced; trace %s" % (labels[name], step, t1 - t0, out))
                        for t, pid, tid, text in timeline(out, t0, t1, a.min_ms):
                            print("%8.1f %s:%s %s" % (t, pid, tid, text))
                    prefix.settle()
                # The same steps untraced, for the cost of tracing.
                prefix.reset()
                for step in steps:
                    args = [c["exe"], "/S"] if step != "uninstall" or not c["uninstall"] else c["uninstall"](prefix)
                    untraced[name, step].append(prefix.measured(args)[0])
                    prefix.wait_gone() if step == "uninstall" else None
                    prefix.settle()
    finally:
        prefix.kill()
    print("\nPhases of a traced run, ms, median of %d traced runs each (demo payload; one warm prefix):\n" % a.reps)
    cols = [(n, s) for s in shown for n in names if not (n == "noop" and s != "install")]
    print("| phase | " + " | ".join("%s %s" % (labels[n], s) for n, s in cols) + " |")
    print("|---|" + "---:|" * len(cols))
    for ph in PHASES + ("winemenubuilder spawns",):
        cells = []
        for key in cols:
            v = [r[ph] for r in got[key] if r.get(ph) is not None]
            cells.append("%.0f" % statistics.median(v) if v else "–")
        print("| %s | %s |" % (ph, " | ".join(cells)))
    print("| untraced total | %s |" % " | ".join("%.0f" % statistics.median(untraced[k]) for k in cols))
    if a.breakdown:
        shown_names = [n for n in names if split[n]]
        print("\nThe uninstall's traced run split by what the program calls (bench/uninstall_phases.py), ms, "
              "median of %d traced runs each (the parts' medians need not add up to the total's):\n" % a.reps)
        print("| part | " + " | ".join(labels[n] for n in shown_names) + " |")
        print("|---|" + "---:|" * len(shown_names))
        for part in ("wine start-up", "DLL loads and init") + uninstall_phases.KINDS + ("exit", "total"):
            print("| %s | %s |" % (part, " | ".join("%.0f" % statistics.median(r[part] for r in split[n])
                                                    for n in shown_names)))
        print("| untraced total | %s |" % " | ".join("%.0f" % statistics.median(untraced[n, "uninstall"])
                                                    for n in shown_names))


if __name__ == "__main__":
    main()
