"""Wine's own costs within one run, read from a traced run of the same step.

Three costs that Windows does not have, or has far cheaper, each measured on
the traced run's own clock (Wine's timestamps, in ms):

- process starts: every CreateProcessW of the run's process, from its call
  to its return. Under Wine the call forks and executes a new Wine process
  and waits until that process has joined the server; the setup waits for
  nothing more (its interpreter runs after it has exited), so that span is
  what a start adds to the run's time. A start of `winemenubuilder.exe` is
  counted apart (below).
- the menu builder: each start of `winemenubuilder.exe` (Wine's shell32
  starts it from IPersistFile::Save of a link), from the call to its return
  and, when the start succeeded, through the wait for it that follows on the
  same thread. The bench disables the program (WINEDLLOVERRIDES
  winemenubuilder.exe=d), as every timed run has it: the process is still
  created and refused, and the call returns failure, so the spawn costs the
  same process start. The time is the longest sum on one thread (the links
  of Rolva-Setup are saved on threads side by side).
- the display driver: the relayed call during which Wine loads
  `winex11.drv` (a window class's registration, COM's first apartment
  window, comctl32's start), from that call's start to its return: the
  driver's load and start, with the theming it brings. On Windows the same
  call costs next to nothing.

The traced run has WINEDEBUG=+pid,+timestamp,+process,+loaddll,+relay with
+relay limited (RelayInclude, RELAY below) to the calls that enclose these
costs, so the rest of the run goes at nearly full speed.
"""
import re

RELAY = ("CreateProcessW CreateProcessA WaitForSingleObject "
         "CoInitializeEx CoInitialize OleInitialize CoCreateInstance RegisterClassExW RegisterClassW "
         "RegisterClassExA RegisterClassA CreateWindowExW CreateWindowExA LoadLibraryExW LoadLibraryW "
         "LoadLibraryExA LoadLibraryA ExitProcess").split()
WINEDEBUG = "+pid,+timestamp,+process,+loaddll,+relay,-seh"

LINE = re.compile(r"^(\d+)\.(\d{3}):([0-9a-f]{4}):([0-9a-f]{4}):(.*)$")
IMAGE = re.compile(r'L"((?:[^"\\]|\\.)*)"')


def events(path):
    """The lines of the run's own process (the first process in the trace;
    the processes it starts trace into the same file), as (ms, tid, text)."""
    out, main = [], None
    with open(path, errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            if main is None:
                main = m[3]
            if m[3] == main:
                out.append((int(m[1]) * 1000 + int(m[2]), m[4], m[5]))
    return out


def _name(call):
    """The called function's name of a relay line ("Call KERNEL32.Foo(...)")."""
    head = call[5:].split("(", 1)[0].strip()
    return head.split(".")[-1]


def _image(call):
    """The program a CreateProcess call starts: its application name, or the
    first word of its command line."""
    m = IMAGE.search(call)
    if not m:
        return "?"
    text = m[1].replace('\\"', '"').replace("\\\\", "\\").strip()
    first = text[1:].split('"')[0] if text.startswith('"') else text.split(" ")[0]
    return re.split(r"[\\/]", first)[-1]


def costs(path):
    """Wine's own costs in one traced run: {"starts": [(program, ms)],
    "menu": count, "menu_ms": ms (the longest sum on one thread),
    "driver_ms": ms, or None where the driver was not loaded}."""
    stacks = {}  # tid: [(start ms, call text)] of the relayed calls open on that thread
    last = {}  # tid: the time of its last line
    starts, menu, menu_ms = [], 0, {}
    waits_for_menu = set()  # threads whose menu builder started: its wait follows
    driver, driver_tid, driver_depth = None, None, None  # driver: [start, end]
    for t, tid, x in events(path):
        last[tid] = t
        st = stacks.setdefault(tid, [])
        if x.startswith("Call "):
            if tid in waits_for_menu and "WaitFor" not in x:
                waits_for_menu.discard(tid)
            st.append((t, x))
        elif x.startswith("Ret  ") and st:
            start, call = st.pop()
            name = "" if call.startswith("Call PE DLL") else _name(call)
            if name in ("CreateProcessW", "CreateProcessA"):
                prog = _image(call)
                if prog.lower().startswith("winemenubuilder"):
                    menu += 1
                    menu_ms[tid] = menu_ms.get(tid, 0) + t - start
                    if not x.split("retval=")[-1].startswith("00000000 "):
                        waits_for_menu.add(tid)
                else:
                    starts.append((prog, t - start))
            elif name.startswith("WaitFor") and tid in waits_for_menu:
                waits_for_menu.discard(tid)
                menu_ms[tid] = menu_ms.get(tid, 0) + t - start
            if tid == driver_tid and driver_depth is not None and len(st) < driver_depth:
                driver[1], driver_depth = t, None
        elif driver is None and "loaddll" in x and "winex11.drv" in x:
            # The innermost relayed call open on this thread brought it in;
            # with none open, the load itself is all that is seen.
            driver_tid = tid
            driver, driver_depth = ([st[-1][0], None], len(st)) if st else ([t, t], None)
    if driver is not None and driver[1] is None:  # the call never returned: until the thread's end
        driver[1] = last[driver_tid]
    return {"starts": starts, "menu": menu, "menu_ms": max(menu_ms.values()) if menu_ms else 0.0,
            "driver_ms": None if driver is None else driver[1] - driver[0]}


def traced_run(prefix, args, out):
    """Runs a program traced for these costs, its trace into out; returns
    its exit code and its time in ms (the tracing slows it)."""
    import subprocess
    import time
    env = dict(prefix.env, WINEDEBUG=WINEDEBUG)
    t = time.perf_counter()
    with open(out, "w") as f:
        rc = subprocess.run(["wine"] + args, env=env, stdout=subprocess.DEVNULL, stderr=f).returncode
    return rc, (time.perf_counter() - t) * 1000


def measure(prefix, contenders, steps, runs, folder):
    """After the timed rounds: for each contender (the do-nothing exe aside)
    `runs` turns of traced install, update and uninstall, from the clean
    state, as the timed turns run them. Returns {name: {step: [costs of each
    run, with "traced_ms"]}}; the traces stay in folder."""
    import os
    import sys
    os.makedirs(folder, exist_ok=True)
    prefix.wine(["reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
                 ";".join(RELAY), "/f"])
    got = {}
    for name, c in contenders.items():
        if not c["uninstall"]:
            continue
        got[name] = {k: [] for k in steps}
        for run in range(runs):
            prefix.reset()
            for step in steps:
                if step == "uninstall":
                    prefix.settle()
                args = c["uninstall"](prefix) if step == "uninstall" else [c["exe"], "/S"]
                out = os.path.join(folder, "%s-%s-%d.trace" % (name, step, run))
                rc, ms = traced_run(prefix, args, out)
                if rc:
                    sys.exit("%s %s, traced: exit code %d (%s)" % (name, step, rc, out))
                got[name][step].append(dict(costs(out), traced_ms=ms))
    prefix.reset()
    prefix.wine(["reg", "delete", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/f"])
    return got


def summary(runs):
    """The median of each cost over the traced runs of one step."""
    import statistics
    med = lambda v: statistics.median(v) if v else 0.0
    names = sorted({p for r in runs for p, _ in r["starts"]})
    drivers = [r["driver_ms"] for r in runs if r["driver_ms"] is not None]
    return {
        "starts": med([len(r["starts"]) for r in runs]),
        "start_names": names,
        "starts_ms": med([sum(ms for _, ms in r["starts"]) for r in runs]),
        "menu": med([r["menu"] for r in runs]),
        "menu_ms": med([r["menu_ms"] for r in runs]),
        # Loaded in most runs: its median over those; else not loaded.
        "driver_ms": med(drivers) if len(drivers) * 2 > len(runs) else None,
        "traced_ms": med([r["traced_ms"] for r in runs]),
    }


def report(payloads, payload_names, contender_names, steps, times, got, quartiles, runs):
    """The table: each timed figure with Wine's own costs beside it."""
    print("\nWine's own costs beside each figure: what Windows does not pay, or pays far cheaper, measured in "
          "%d traced run%s of each step after the timed rounds (ms on the traced run's clock; the tracing "
          "slows a run, its time is in the last column). The start of the run's own process is the "
          "do-nothing exe's median of the same step; the processes it starts, each CreateProcessW from call "
          "to return; the display driver, the call that loads winex11.drv (a window class's registration, "
          "comctl32's start) from call to return; the menu builder, its spawns by shell32 and their time, the "
          "longest sum on one thread (the bench disables winemenubuilder.exe through WINEDLLOVERRIDES, as "
          "the timed runs do: each spawn still starts a Wine process, which is refused). Ours: the median "
          "less Wine's own.\n" % (runs, "" if runs == 1 else "s"))
    print("| payload | contender | step | ms | IQR ms | Wine's own ms | own process start ms "
          "| processes started | display driver ms | menu builder spawns | menu builder ms | ours ms "
          "| traced run ms |")
    print("|---|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|")
    for payload in payloads:
        for name, per_step in got[payload].items():
            for k in steps:
                q = quartiles(times[payload][name][k])
                floor = quartiles(times[payload]["noop"][k])[0]
                s = summary(per_step[k])
                own = floor + s["starts_ms"] + s["menu_ms"] + (s["driver_ms"] or 0)
                started = "0" if not s["starts"] else "%g (%s): %.0f ms" % (
                    s["starts"], ", ".join(s["start_names"]), s["starts_ms"])
                print("| %s | %s | %s | %.0f | %.0f–%.0f | %.0f | %.0f | %s | %s | %g | %.0f | %.0f | %.0f |" % (
                    payload_names[payload], contender_names[name], k, q[0], q[1], q[2], own, floor, started,
                    "–" if s["driver_ms"] is None else "%.0f" % s["driver_ms"], s["menu"], s["menu_ms"],
                    q[0] - own, s["traced_ms"]))
