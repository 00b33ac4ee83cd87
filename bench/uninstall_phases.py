"""Where an uninstall's own time goes: its traced run split by what the
program itself calls.

Every call that the program's own code makes (its return address lies in
the exe, mapped at 0x140000000) to one of the relayed functions is put in a
kind by its name and arguments (KINDS below); the time from that call's
start to the start of the program's next call of a kind goes to the first
call's kind: a call and the program's own work after it, until it turns to
something else. Calls that serve any kind (closing a handle or a key,
reading a file's identity, loading a DLL) take the kind of the call before
them. Before the first such call the time is the start (the run lock, the
log); after ExitProcess, the exit (until `wine` has exited).
"""
import re

import wine_costs

# Relayed beside bench/trace.py's list, for the kinds below.
# Only the program's own calls are relayed: calls from Wine's modules to
# these functions run at full speed (RelayFromExclude; Wine's default list
# first).
RELAY_FROM_EXCLUDE = ("winex11.drv winemac.drv user32 gdi32 advapi32 kernel32 kernelbase ntdll shell32 "
                      "shlwapi shcore combase ole32 rpcrt4 sechost msvcrt ucrtbase comctl32 uxtheme imm32 "
                      "win32u").split()
RELAY_EXTRA = ("QueryDosDeviceW GetFileInformationByHandle GetFileInformationByHandleEx FindFirstFileExW "
               "FindNextFileW GetFileAttributesW GetFileAttributesExW GetFinalPathNameByHandleW RegQueryValueExW "
               "RegQueryInfoKeyW RegEnumValueW RegEnumKeyExW RegDeleteValueW RegDeleteKeyExW RegFlushKey "
               "NtDeleteKey CreatePipe").split()

OWN = re.compile(r" ret=14[0-9a-f]{7}$")

KINDS = ("start: lock, log, the installation found", "protected-folder check", "links: folders looked up, removed, "
         "the shell told", "closing a running Rolva", "registry", "registry flush", "files: moves, deletes, listings",
         "starting the interpreter (self-deletion)", "waits")
NEUTRAL = {"CloseHandle", "RegCloseKey", "GetFileInformationByHandle", "GetFileInformationByHandleEx",
           "GetFinalPathNameByHandleW", "LoadLibraryExW", "LoadLibraryW", "LoadLibraryA", "LoadLibraryExA",
           "GetCommandLineW", "WaitForSingleObject", "WaitForMultipleObjects"}


def kind(name, args, install_dir):
    """The kind of one of the program's own calls; None: the kind before it."""
    if name in NEUTRAL:
        return None
    if name in ("CreateProcessW", "CreatePipe"):
        return KINDS[7]
    if name in ("Sleep", "SleepEx"):
        return KINDS[8]
    if name == "RegFlushKey":
        return KINDS[5]
    if name.startswith("Reg") or name == "NtDeleteKey":
        return KINDS[4]
    if name in ("FindWindowW", "FindWindowExW", "EnumWindows", "PostMessageW", "SendMessageTimeoutW", "OpenProcess"):
        return KINDS[3]
    if name == "SHGetKnownFolderPath":
        flags = args.split(",")[1] if "," in args else "0"
        # The protected folders are looked up without verifying them
        # (KF_FLAG_DONT_VERIFY); the links' folders are verified.
        return KINDS[1] if int(flags, 16) & 0x4000 else KINDS[2]
    if name == "QueryDosDeviceW":
        return KINDS[1]
    if name == "SHChangeNotify" or ".lnk" in args.lower():
        return KINDS[2]
    if name == "CreateFileW":
        path = (re.search(r'L"((?:[^"\\]|\\.)*)"', args) or [None, ""])[1]
        fields = args.split(",")
        flags = fields[5] if len(fields) > 5 else ""
        if path.lower().endswith(".lnk"):
            return KINDS[2]
        # A folder opened for its identity alone (backup semantics, no
        # reparse flag), outside the install folder: a protected folder.
        if flags.lstrip("0").lower() == "2000000" and install_dir and install_dir not in path:
            return KINDS[1]
        if path.lower().endswith("rolva-setup.log"):
            return KINDS[0]
        return KINDS[6]
    if name in ("LockFileEx", "CreateMutexW", "WriteFile", "GetTempPathW", "GetTempPath2W"):
        return KINDS[0]
    return KINDS[6]


def breakdown(path, t0, t1, install_dir="Programs\\\\Rolva"):
    """The uninstall's traced run in ms: "wine start-up", "DLL loads and
    init", each kind of KINDS, "exit" and "total"."""
    ev = [(t - t0, tid, x) for t, tid, x in wine_costs.events(path)]
    mapped = next((t for t, _, x in ev if "loaddll" in x and ": native" in x), None)
    own = [(t, tid, x) for t, tid, x in ev if x.startswith("Call ") and OWN.search(x) and "PE DLL" not in x]
    end = t1 - t0
    out = {k: 0.0 for k in KINDS}
    out.update({"wine start-up": mapped or 0.0, "DLL loads and init": 0.0, "exit": 0.0, "total": end})
    if not own:
        return out
    entry, main_tid = own[0][0], own[0][1]
    exitp = next((t for t, tid, x in own if "ExitProcess" in x), end)
    current, since = KINDS[0], entry
    for t, tid, x in own:
        if tid != main_tid or t >= exitp:
            continue
        name = x[5:].split("(", 1)[0].split(".")[-1]
        k = kind(name, x.split("(", 1)[1] if "(" in x else "", install_dir)
        if k is None or k == current:
            continue
        out[current] += t - since
        current, since = k, t
    out[current] += exitp - since
    out.update({"wine start-up": mapped or 0.0, "DLL loads and init": entry - (mapped or 0.0),
                "exit": end - exitp, "total": end})
    return out
