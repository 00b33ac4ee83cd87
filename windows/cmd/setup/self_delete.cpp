#include "self_delete.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "install_folder.h"
#include "log.h"
#include "path.h"
#include "replace_file.h"
#include "system_program.h"
#include "win/format.h"
#include "win/utf16.h"

namespace setup {

namespace {

std::string withoutQuotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  return s;
}

}  // namespace

std::string interpreterPath() { return systemProgram("cmd.exe"); }

std::string systemFolder() { return dirName(systemProgram("cmd.exe")); }

std::string usableTempDir() {
  // tempDir() gives only an existing, fully qualified folder; the
  // uninstaller is moved out only into a real one, not through a link.
  const std::string temp = tempDir();
  EntryKind kind;
  if (temp.empty() || entryKind(temp, kind) || kind != EntryKind::folder) return {};
  return temp;
}

std::string pingPath() { return systemProgram("ping.exe"); }

// The paths come from the environment through delayed expansion ("!NAME!"),
// which cmd.exe applies after parsing the line and after substituting the
// loop variable, and whose result it does not scan again: "&", "^", "(",
// "%", "!" in the paths stay plain characters. The text of this line never
// holds the paths. Extensions are turned on for the loop whatever the user's
// settings say. Each pass: a pause of about a second, one attempt to delete
// the file, and once it is gone the folder's removal (only while empty) and
// the end of the loop. ping is named by its full path: cmd.exe would look
// for a bare name in its working directory first.
std::string inPlaceCommand(const std::string& interpreter, const std::string& ping, bool withFolder, int passes) {
  if (!withFolder)
    return win::format(
        "\"%s\" /d /e:on /v:on /c for /l %%i in (1,1,%d) do (\"%s\" -n 2 127.0.0.1 >nul & del /f /q \"!%s!\" "
        "2>nul & if not exist \"!%s!\" exit)",
        interpreter, passes, ping, uninstallerVar, uninstallerVar);
  return win::format(
      "\"%s\" /d /e:on /v:on /c for /l %%i in (1,1,%d) do (\"%s\" -n 2 127.0.0.1 >nul & del /f /q \"!%s!\" "
      "2>nul & if not exist \"!%s!\" (rmdir \"!%s!\" 2>nul & exit))",
      interpreter, passes, ping, uninstallerVar, uninstallerVar, folderVar);
}

// The same, but the set-aside program (%ROLVA_ASIDE%) goes too, and only
// once the uninstaller was there and is gone: should the uninstaller never
// have reached its name (its move failed), the set-aside program stays
// beside it, to prove its folder ours to its next run.
std::string inPlaceCommandWithAside(const std::string& interpreter, const std::string& ping, bool withFolder,
                                    int passes) {
  const std::string folder = withFolder ? win::format("rmdir \"!%s!\" 2>nul & ", folderVar) : std::string();
  return win::format(
      "\"%s\" /d /e:on /v:on /c for /l %%i in (1,1,%d) do (\"%s\" -n 2 127.0.0.1 >nul & if exist \"!%s!\" "
      "(del /f /q \"!%s!\" 2>nul & if not exist \"!%s!\" (del /f /q \"!%s!\" 2>nul & %sexit)) & if not exist "
      "\"!%s!\" (%sexit))",
      interpreter, passes, ping, uninstallerVar, uninstallerVar, uninstallerVar, asideVar, folder, uninstallerVar,
      folder);
}

std::string movedOutName(unsigned long pid, uint64_t tick) {
  return win::format("rolva-uninstall-%d-%d.tmp", pid, tick);
}

bool isMovedOutName(const std::string& name, unsigned long& pid) {
  const std::string head = "rolva-uninstall-", tail = ".tmp";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string mid = name.substr(head.size(), name.size() - head.size() - tail.size());
  const size_t dash = mid.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == mid.size() || dash > 10) return false;
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(mid.substr(0, dash)) || !digits(mid.substr(dash + 1))) return false;
  uint64_t n = 0;
  for (char c : mid.substr(0, dash)) n = n * 10 + static_cast<uint64_t>(c - '0');
  if (n > 0xFFFFFFFFull) return false;
  pid = static_cast<unsigned long>(n);
  return true;
}

std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  // The name ends at the first "=" after the first character ("=C:=C:\x").
  auto nameLen = [](const std::wstring& e) {
    const size_t eq = e.find(L'=', 1);
    return static_cast<int>(eq == std::wstring::npos ? e.size() : eq);
  };
  // Names compared as Windows sorts the block: ordinal, ignoring case.
  auto compare = [&](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), nameLen(a), b.c_str(), nameLen(b), TRUE);
  };
  for (const auto& [name, value] : vars) {
    std::wstring entry = win::Utf16(name + "=" + value).str();
    // Entries of the same name give way to the new one.
    size_t kept = 0;
    for (std::wstring& e : entries)
      if (compare(e, entry) != CSTR_EQUAL) entries[kept++].swap(e);
    while (entries.size() > kept) entries.pop_back();
    entries.push_back(std::move(entry));
  }
  // Sorted in place, equal names keeping their order (the block is short).
  for (size_t i = 1; i < entries.size(); ++i)
    for (size_t k = i; k > 0 && compare(entries[k - 1], entries[k]) == CSTR_GREATER_THAN; --k)
      entries[k - 1].swap(entries[k]);
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  if (entries.empty()) out.push_back(L'\0');
  return out;
}

SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder, const std::string& aside) {
  return prepareSelfDeletion(uninstaller, folder, interpreterPath(), pingPath(), aside);
}

SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder,
                                 const std::string& program, const std::string& ping, const std::string& aside) {
  SelfDeletion pending;
  const std::string u = withoutQuotes(uninstaller);
  const std::string d = withoutQuotes(folder);
  const std::string a = withoutQuotes(aside);
  const auto command = [&](bool withFolder, int passes) {
    return a.empty() ? inPlaceCommand(program, ping, withFolder, passes)
                     : inPlaceCommandWithAside(program, ping, withFolder, passes);
  };
  const auto environment = [&](const std::string& file, bool withFolder) {
    std::vector<std::pair<std::string, std::string>> vars = {{uninstallerVar, file},
                                                             {folderVar, withFolder ? d : std::string()}};
    if (!a.empty()) vars.push_back({asideVar, a});
    return environmentWith(vars);
  };
  const std::string temp = usableTempDir();
  // Without a temporary folder the interpreter works in the system folder,
  // which exists, and never in one that an outsider chose.
  const std::string workDir = temp.empty() ? systemFolder() : temp;

  // A running program's file can be moved, though not deleted: take it out
  // of the folder, so that the folder can go now. The interpreter starts
  // first: should this run end anywhere from here on, it still removes what
  // the run leaves (the moved-out file, and the folder once it is empty).
  // It works while the last dialog is open too, so it is given minutes.
  if (!temp.empty()) {
    const std::string moved = joinPath(temp, movedOutName(GetCurrentProcessId(), GetTickCount64()));
    const bool withFolder = mayRemoveInstallFolder(d);
    SelfDeletion early;
    early.program = program;
    early.commandLine = command(withFolder, 300);
    early.workDir = temp;
    early.environment = environment(moved, withFolder);
    early.staysIn = temp;
    (void)startSelfDeletion(early);
    if (!moveFileNoReplace(u, moved)) {
      // This process must not hold the folder as its current directory.
      SetCurrentDirectoryW(win::Utf16(temp));
      if (!a.empty()) (void)removePath(a);
      (void)removeInstallFolder(d);
      // Without the interpreter the file stays in the temporary folder
      // under its name of this run, which the next run removes: put back,
      // it would keep a folder without a program for good.
      return pending;
    }
    // The interpreter, if it started, finds no file and ends; the file is
    // deleted in place.
  }

  // Another volume, or no usable temporary folder: the interpreter deletes
  // the file in place, after exit. It first takes a name unique to this run,
  // so that the interpreter, which works after the run has ended, never
  // deletes a name that a later run may have written meanwhile.
  const std::string side = uniqueSideName(joinPath(dirName(u), std::string(uninstallerName)));
  if (win::Error err = moveFileNoReplace(u, side)) {
    logf("uninstaller stays in %s: %v", folder, err);
    return pending;
  }
  if (!a.empty()) (void)removePath(a);
  const bool withFolder = mayRemoveInstallFolder(d);
  pending.program = program;
  pending.commandLine = command(withFolder, 30);
  pending.workDir = workDir;
  pending.environment = environment(side, withFolder);
  pending.staysIn = folder;
  return pending;
}

bool startSelfDeletion(const SelfDeletion& pending) {
  if (pending.program.empty()) return false;
  if (win::Error err = startHidden(pending.program, pending.commandLine, pending.workDir, pending.environment)) {
    logf("uninstaller stays in %s: %v", pending.staysIn, err);
    return false;
  }
  return true;
}

}  // namespace setup
