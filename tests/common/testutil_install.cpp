// The product as the setup leaves it on the machine: profile folders, an
// installation laid out by hand, what keeps one from being complete, what
// is left of one, shell links read back.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>

#include "testutil.h"
#include "win/utf16.h"

namespace testutil {

using win::fromUtf16;
using win::Utf16;

// Builds, wipes and inspects an installation of the product in the current user's profile and
// registry. resetProduct removes program folder, registry keys, links and user data;
// seedInstallation lays out an installation from the executables that appExe and setupExe name.
// installFaults and productTraces then compare the machine with what should be there, or should be
// gone, and return readable lines, an empty list meaning nothing was found. They work on the same
// folders, keys and link names, so a change to one of these has to be made in each function that
// spells it.
std::string localDate() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[16];
  // Month and day are padded to two digits, so the text is eight characters long and sorts in date
  // order.
  snprintf(buf, sizeof buf, "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  return buf;
}

std::string knownFolder(const GUID& id) {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p))) out = fromUtf16(p);
  // The buffer has to be freed whether or not the call succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(p);
  return out;
}
std::string programsDir() { return knownFolder(FOLDERID_Programs); }
std::string desktopDir() { return knownFolder(FOLDERID_Desktop); }
std::string defaultInstallDir() { return knownFolder(FOLDERID_LocalAppData) + "\\Programs\\Rolva"; }

// Works without an installation being present: each step removes what it finds. The keys go last
// among the program's own parts because the install folder is looked up in them.
void resetProduct(bool clearLog) {
  const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
  const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
  // An installation outside the default folder is known only from this value, so it is read before
  // the key is deleted below.
  auto loc = regGet(uninstallKey, "InstallLocation");
  // A drive root such as "C:\" is three characters long; the length test keeps a value like that
  // from having the whole drive removed.
  if (loc && !loc->text().empty() && loc->text().size() > 3) removeTree(loc->text());
  removeTree(defaultInstallDir());
  regDeleteTree(uninstallKey);
  regDeleteTree(appPathsKey);
  for (const char* link : {"Rolva.lnk", "Rolva — Админка.lnk"}) {
    removeTree(programsDir() + "\\" + link);
    removeTree(desktopDir() + "\\" + link);
  }
  // The user data of the program, which lives apart from the install folder in both the roaming
  // and the local profile.
  removeTree(knownFolder(FOLDERID_RoamingAppData) + "\\Rolva");
  removeTree(knownFolder(FOLDERID_LocalAppData) + "\\Rolva");
  if (clearLog) DeleteFileW(Utf16(logFile()));
}

// Keeps COM initialised on the current thread for the life of the object, so it has to be created
// and destroyed on the same thread.
ComInit::ComInit() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
ComInit::~ComInit() { CoUninitialize(); }

// Needs COM initialised by the caller, as installFaults does with ComInit. Returns nullopt if the
// file is absent or cannot be loaded as a shell link; a single property that cannot be read only
// leaves its field as LinkInfo sets it.
std::optional<LinkInfo> readLink(const std::string& path) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return std::nullopt;
  IPersistFile* file = nullptr;
  std::optional<LinkInfo> out;
  // The order matters: file is usable for Load only once QueryInterface has succeeded.
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(Utf16(path), STGM_READ))) {
    LinkInfo info;
    wchar_t buf[4096];
    // The target from the link's item list: Wine's GetPath returns the
    // path's ANSI copy from the link info, which loses non-ANSI letters.
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && items && SHGetPathFromIDListW(items, buf))
      info.target = fromUtf16(buf);
    else if (SUCCEEDED(link->GetPath(buf, 4096, nullptr, SLGP_RAWPATH)))
      info.target = fromUtf16(buf);
    // The item list belongs to the caller after GetIDList and is freed on both branches; null is
    // accepted.
    CoTaskMemFree(items);
    if (SUCCEEDED(link->GetArguments(buf, 4096))) info.arguments = fromUtf16(buf);
    if (SUCCEEDED(link->GetWorkingDirectory(buf, 4096))) info.workingDir = fromUtf16(buf);
    if (SUCCEEDED(link->GetDescription(buf, 4096))) info.description = fromUtf16(buf);
    if (SUCCEEDED(link->GetIconLocation(buf, 4096, &info.iconIndex))) info.iconPath = fromUtf16(buf);
    out = info;
  }
  // file is still null when QueryInterface failed, while link is valid from here on every path.
  if (file) file->Release();
  link->Release();
  return out;
}

// Writes the files and registry values that installFaults looks for, without running the setup.
// The links are plain files holding the text "link", enough for a check of presence such as
// productTraces but not for readLink.
void seedInstallation(const std::string& dir) {
  const std::string uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
  const std::string appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
  // Creates missing parent folders too, so dir has to be a full path.
  SHCreateDirectoryExW(nullptr, Utf16(dir), nullptr);
  const std::string program = dir + "\\Rolva.exe", uninstaller = dir + "\\uninstall.exe";
  copyFile(appExe(), program);
  copyFile(setupExe(), uninstaller);
  regSetString(uninstallKey, "DisplayName", "Rolva");
  regSetString(uninstallKey, "Publisher", "Rolva");
  regSetString(uninstallKey, "DisplayVersion", "1.0.0");
  // The path is quoted and the icon index follows the closing quote: for C:\R the value is
  // "C:\R\Rolva.exe",0.
  regSetString(uninstallKey, "DisplayIcon", q(program) + ",0");
  regSetString(uninstallKey, "InstallLocation", dir);
  regSetString(uninstallKey, "UninstallString", q(uninstaller) + " /uninstall");
  regSetString(uninstallKey, "QuietUninstallString", q(uninstaller) + " /uninstall /S");
  regSetDword(uninstallKey, "NoModify", 1);
  regSetDword(uninstallKey, "NoRepair", 1);
  // An empty name addresses the key's default value, which holds the program's full path.
  regSetString(appPathsKey, "", program);
  regSetString(appPathsKey, "Path", dir);
  for (const std::string& folder : {programsDir(), desktopDir()}) {
    SHCreateDirectoryExW(nullptr, Utf16(folder), nullptr);
    for (const char* link : {"Rolva.lnk", "Rolva — Админка.lnk"}) writeText(folder + "\\" + link, "link");
  }
}

// The current program with a line added at its end: it differs from appExe in both size and
// content. The Windows loader does not need bytes after the last section, so the image itself is
// unchanged.
std::vector<unsigned char> previousProgram() {
  auto bytes = readBytes(appExe());
  const std::string tail = "\nprevious version of Rolva\n";
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

namespace {

const char* const stressUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* const stressAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
// Parallel to linkArgs: index i picks the link's name, its arguments and, in installFaults, the
// icon index it must show.
const char* const linkNames[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
const char* const linkArgs[] = {"", "--admin"};

// A path as Wine keeps it as a shell link's target: in the ANSI code page,
// so that letters outside it come back as "?" (Windows keeps them).
std::string asLinkTarget(const std::string& path) {
  Utf16 w(path);
  // With a length of -1 the counts include the terminating NUL, so both buffers hold it and
  // c_str() below ends the text there. On code page 1252, C:\Я\Rolva.exe comes back as
  // C:\?\Rolva.exe, while a plain ASCII path comes back unchanged.
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, ansi.data(), n, nullptr, nullptr);
  int m = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring back(m, L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, back.data(), m);
  return fromUtf16(back.c_str());
}

// A value of another type counts as missing, so an expected string stored as REG_EXPAND_SZ is
// reported as a fault as well.
std::string regText(const char* key, const char* name) {
  auto v = regGet(key, name);
  return v && v->type == REG_SZ ? v->text() : "<missing>";
}

}  // namespace

// Checks go on after a failure, so one call lists all the faults it can find. Paths are compared
// as exact text, letter case included, so dir must be spelled as it was given to the setup. With
// desktop false the desktop is not looked at, and a link there is no fault.
std::vector<std::string> installFaults(const std::string& dir, bool desktop) {
  std::vector<std::string> faults;
  const std::string program = dir + "\\Rolva.exe", uninstaller = dir + "\\uninstall.exe";
  auto app = readBytes(program);
  if (app != readBytes(appExe()))
    faults.push_back(program + (exists(program) ? " differs from the payload (" + std::to_string(app.size()) + " bytes)"
                                                : " is missing"));
  auto self = readBytes(uninstaller);
  if (self != readBytes(setupExe()))
    faults.push_back(uninstaller + (exists(uninstaller) ? " differs from the setup" : " is missing"));

  // Has to outlive the readLink calls in the loop below.
  ComInit com;
  std::vector<std::string> folders = {programsDir()};
  if (desktop) folders.push_back(desktopDir());
  for (const std::string& folder : folders) {
    // For i = 1 the link must pass "--admin" and show icon 1, yet its target and icon file are the
    // same program as for i = 0.
    for (int i = 0; i < 2; ++i) {
      const std::string path = folder + "\\" + linkNames[i];
      auto link = readLink(path);
      if (!link) {
        faults.push_back("no link " + path);
      } else if ((link->target != program && link->target != asLinkTarget(program)) || link->arguments != linkArgs[i] || link->workingDir != dir ||
                 link->iconPath != program || link->iconIndex != i) {
        faults.push_back("link " + path + " -> " + link->target + " " + link->arguments + " in " + link->workingDir +
                         ", icon " + link->iconPath + "," + std::to_string(link->iconIndex));
      }
    }
  }

  const std::pair<const char*, std::string> values[] = {
      {"InstallLocation", dir},
      {"DisplayVersion", "1.0.0"},
      {"DisplayIcon", q(program) + ",0"},
      {"UninstallString", q(uninstaller) + " /uninstall"},
      {"QuietUninstallString", q(uninstaller) + " /uninstall /S"},
  };
  for (const auto& [name, want] : values)
    if (std::string got = regText(stressUninstallKey, name); got != want)
      faults.push_back(std::string("uninstall entry ") + name + " = " + got);
  if (std::string got = regText(stressAppPathsKey, ""); got != program) faults.push_back("App Paths = " + got);
  if (std::string got = regText(stressAppPathsKey, "Path"); got != dir) faults.push_back("App Paths Path = " + got);
  return faults;
}

// Looks at the install folder, the links and the two registry keys, not at the user data folders.
// An empty install folder is still a trace; its line then ends at "holds:".
std::vector<std::string> productTraces(const std::string& dir) {
  std::vector<std::string> traces;
  if (exists(dir)) {
    std::string names;
    for (const auto& n : list(dir)) names += " " + n;
    traces.push_back("folder " + dir + " holds:" + names);
  }
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* link : linkNames)
      if (exists(folder + "\\" + link)) traces.push_back("link " + folder + "\\" + link);
  for (const char* key : {stressUninstallKey, stressAppPathsKey})
    if (regKeyExists(key)) traces.push_back(std::string("registry key ") + key);
  return traces;
}

bool productFileName(const std::string& name) {
  // Besides the two names themselves this accepts ".new" exactly and ".old" with anything after
  // it. For "Rolva.exe.old2" the first 9 + 4 = 13 characters equal "Rolva.exe.old", so it matches;
  // "Rolva.exe.new2" does not.
  for (const std::string base : {"Rolva.exe", "uninstall.exe"}) {
    if (name == base || name == base + ".new") return true;
    if (name.compare(0, base.size() + 4, base + ".old") == 0) return true;
  }
  return false;
}

bool appStarts(const std::string& program) {
  Child app(start(q(program)));
  if (!app) return false;
  // The window is looked for by process id, so another running instance does not count as this one
  // having started.
  const bool shown = waitWindowOf(GetProcessId(app.handle()), L"RolvaAppWindow", 20000) != nullptr;
  // Ended at once: under Wine a window's orderly close takes seconds.
  TerminateProcess(app.handle(), 0);
  return shown && app.exited(10000);
}

}  // namespace testutil
