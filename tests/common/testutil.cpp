/*
 * Gives the tests what they need to set up, drive and inspect an installation of the product:
 * processes, files, registry values, links, windows and dialogs. A test typically clears or seeds
 * the state, starts a program, waits by polling with a time limit, and then compares files, links
 * and registry values with what the build folder holds. Helpers that change shared state
 * (environment, dialog functions, held files, child processes) are objects which undo the change
 * in their destructors, so their scope decides how long it lasts. Most lookups report failure by
 * an empty or missing result instead of an exception. Paths and texts are UTF-8 here and are
 * converted to UTF-16 at each Windows call. Linking, drive mapping and screenshots run Linux
 * programs and therefore work under Wine alone.
 */
#include "testutil.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "win/procs.h"
#include "win/utf16.h"

namespace testutil {

using win::fromUtf16;
using win::Utf16;

namespace {
// Folder of the running test program, without a trailing backslash, so callers add their own
// separator.
std::string ownDir() {
  wchar_t buf[4096];
  DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  std::string p = fromUtf16(std::wstring_view(buf, n));
  return p.substr(0, p.find_last_of('\\'));
}
}  // namespace

// One level above the test programs: for C:\\b\\tests\\x.exe, ownDir gives C:\\b\\tests and this
// gives C:\\b. The paths of the setup and the program are built on it.
std::string buildDir() {
  std::string d = ownDir();
  return d.substr(0, d.find_last_of('\\'));
}
std::string setupExe() { return buildDir() + "\\dist\\Rolva-Setup.exe"; }
std::string appExe() { return buildDir() + "\\app\\Rolva.exe"; }
std::string testExe(const std::string& name) { return ownDir() + "\\" + name; }

// Creates an empty folder whose name joins the tag, the process id and a counter, so that parallel
// test programs and repeated calls do not collide. GetTempPathW ends its result with a backslash,
// hence no separator here. It follows TMP, so inside a ScopedTemp the new folder lies in that
// one's folder.
std::string scratchDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::string dir = fromUtf16(tmp) + "rolva-test-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(counter++);
  // Process ids are reused, so a folder left by an earlier run may bear the same name.
  removeTree(dir);
  CreateDirectoryW(Utf16(dir), nullptr);
  return dir;
}

std::string q(const std::string& path) { return "\"" + path + "\""; }

// Starts a program and returns its process handle, which the caller must close, or null when there
// is none. An empty cwd means the caller's current folder.
HANDLE start(const std::string& cmdline, const std::string& cwd) {
  // CreateProcessW may write into the command line, so it needs a writable copy.
  std::wstring cmd = Utf16(cmdline).str();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Wine now and then loses a new process before its first instruction
  // (the host process dies in the loader and CreateProcess reports an
  // internal error); nothing of the started program has run then, so the
  // start is tried again.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       cwd.empty() ? nullptr : Utf16(cwd).c_str(), &si, &pi)) {
      break;
    }
    const DWORD error = GetLastError();
    fprintf(stderr, "cannot start %s: error %lu\n", cmdline.c_str(), error);
    // A different error, such as a missing file, ends the loop at once. The internal error is
    // tried three times in all, with 100 ms between the attempts.
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      // Printing may have changed the thread's last error, so the one from CreateProcessW is put
      // back for the caller.
      SetLastError(error);
      return nullptr;
    }
    Sleep(100);
  }
  // Wine starts a Linux program without handles, and then leaves in hThread
  // whatever its own variable held: a handle of this process, not to close.
  if (!pi.hProcess) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Runs a program to its end and returns its exit code. It gives -1 both when the program did not
// start and when it was ended for exceeding the time limit.
int run(const std::string& cmdline, const std::string& cwd, DWORD timeoutMs) {
  HANDLE h = start(cmdline, cwd);
  if (!h) return -1;
  if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(h, 99);
    CloseHandle(h);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return static_cast<int>(code);
}

std::string localDate() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[16];
  snprintf(buf, sizeof buf, "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  return buf;
}

// Returns an empty string when the folder cannot be found. The pointer is freed on either path,
// and CoTaskMemFree accepts null.
std::string knownFolder(const GUID& id) {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p))) out = fromUtf16(p);
  CoTaskMemFree(p);
  return out;
}
std::string programsDir() { return knownFolder(FOLDERID_Programs); }
std::string desktopDir() { return knownFolder(FOLDERID_Desktop); }
std::string defaultInstallDir() { return knownFolder(FOLDERID_LocalAppData) + "\\Programs\\Rolva"; }
std::string logFile() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  return fromUtf16(tmp) + "rolva-setup.log";
}

// True for a folder as well as for a file.
bool exists(const std::string& path) { return GetFileAttributesW(Utf16(path)) != INVALID_FILE_ATTRIBUTES; }

// Reads a whole file. The result is empty both for an empty file and for one that cannot be
// opened, so callers which must tell the two apart also ask exists().
std::vector<unsigned char> readBytes(const std::string& path) {
  std::vector<unsigned char> out;
  // Sharing read, write and delete lets this open a file that another process is writing, and does
  // not keep others from renaming or deleting it meanwhile.
  HANDLE h = CreateFileW(Utf16(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!out.empty()) ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
  // Cuts the buffer to the bytes really read; a failed read leaves got at 0 and so gives an empty
  // result.
  out.resize(got);
  CloseHandle(h);
  return out;
}

std::string literalText(const std::string& path) {
  auto b = readBytes("\\\\?\\" + path);
  return {b.begin(), b.end()};
}

bool literalExists(const std::string& path) {
  return GetFileAttributesW(Utf16("\\\\?\\" + path)) != INVALID_FILE_ATTRIBUTES;
}

void writeText(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileW(Utf16(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(h);
}

// A snapshot to compare before and after an action. A missing program or uninstaller shows up as
// empty bytes, and its name is absent from the list.
FolderState folderState(const std::string& dir) {
  return {list(dir), readBytes(dir + "\\Rolva.exe"), readBytes(dir + "\\uninstall.exe")};
}

// Names of the direct entries, without descending. They are sorted so that two listings can be
// compared whatever order the file system returns; a missing folder gives an empty list.
std::vector<std::string> list(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Utf16(dir + "\\*"), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(fromUtf16(n));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Works on a file or a folder and does nothing when the path is missing. The contents go first,
// because RemoveDirectoryW refuses a folder that is not empty.
void removeTree(const std::string& path) {
  DWORD attr = GetFileAttributesW(Utf16(path));
  if (attr == INVALID_FILE_ATTRIBUTES) return;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) {
    for (const auto& n : list(path)) removeTree(path + "\\" + n);
    RemoveDirectoryW(Utf16(path));
  } else {
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesW(Utf16(path), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(Utf16(path));
  }
}

std::vector<std::string> logLines() { return fileLines(logFile()); }

// Splits at line feeds and leaves a carriage return in the line. A last line without a line feed
// counts too: "a\\nb" gives two lines, "a\\n" gives one.
std::vector<std::string> fileLines(const std::string& path) {
  auto bytes = readBytes(path);
  std::vector<std::string> lines;
  std::string cur;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}
// Take the mark before the action under test; logSince(mark) then returns the messages added after
// it. If the log has since become shorter than the mark, logSince returns nothing.
size_t logMark() { return logLines().size(); }
std::vector<std::string> logSince(size_t mark) {
  auto all = logLines();
  std::vector<std::string> out;
  for (size_t i = mark; i < all.size(); ++i) out.push_back(message(all[i]));
  return out;
}
// Drops the first 20 characters of a log line: a line of 25 leaves its last 5, and one of 20 or
// fewer leaves an empty string.
std::string message(const std::string& line) { return line.size() > 20 ? line.substr(20) : std::string(); }

std::string RegValue::text() const {
  // The length is counted in 2-byte units, so an odd last byte is dropped. A registry string may
  // be stored with or without its closing null, so the loop below strips whatever nulls stand at
  // the end.
  std::wstring w(reinterpret_cast<const wchar_t*>(data.data()), data.size() / 2);
  while (!w.empty() && w.back() == 0) w.pop_back();
  return fromUtf16(w);
}
// Takes the first four bytes in the machine's order. Shorter data gives 0, the same as a stored
// zero.
uint32_t RegValue::dword() const {
  uint32_t v = 0;
  if (data.size() >= 4) memcpy(&v, data.data(), 4);
  return v;
}

// Reads a value under HKEY_CURRENT_USER, asking first for its size and then for its data. An empty
// name means the key's default value. A missing key and a missing value both give nullopt.
std::optional<RegValue> regGet(const std::string& key, const std::string& name) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::nullopt;
  RegValue v;
  DWORD size = 0;
  // The temporary Utf16 lives until the end of the full expression, so its c_str() is valid during
  // the call but could not be kept in a variable before it.
  LSTATUS rc = RegQueryValueExW(k, name.empty() ? nullptr : Utf16(name).c_str(), nullptr, &v.type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    v.data.resize(size);
    rc = RegQueryValueExW(k, name.empty() ? nullptr : Utf16(name).c_str(), nullptr, &v.type, v.data.data(), &size);
    // The second query sets size to the bytes it delivered, which may be fewer than the first one
    // announced.
    v.data.resize(size);
  }
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return v;
}

bool regKeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Creates the key when it is missing. The type is the caller's choice, so a string can also be
// stored under a type other than REG_SZ.
void regSetString(const std::string& key, const std::string& name, const std::string& value, DWORD type) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
    return;
  Utf16 w(value);
  // The size is in bytes and includes the closing null: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  RegSetValueExW(k, name.empty() ? nullptr : Utf16(name).c_str(), 0, type,
                 reinterpret_cast<const BYTE*>(w.c_str()), static_cast<DWORD>((w.size() + 1) * 2));
  RegCloseKey(k);
}

void regSetDword(const std::string& key, const std::string& name, uint32_t value) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf16(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
    return;
  RegSetValueExW(k, Utf16(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(k);
}

// The second call removes the key itself if it is still there after the first. Results are
// ignored, so a missing key is no error.
void regDeleteTree(const std::string& key) { RegDeleteTreeW(HKEY_CURRENT_USER, Utf16(key)); RegDeleteKeyW(HKEY_CURRENT_USER, Utf16(key)); }

// Brings the user's profile to the state of a machine without the product: files, registry keys,
// links and data folders. The log is deleted on request.
void resetProduct(bool clearLog) {
  const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
  const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
  // The install folder must be read before the uninstall key is deleted below, or a copy in a
  // folder other than the default would stay behind.
  auto loc = regGet(uninstallKey, "InstallLocation");
  // A text of three characters or fewer may be a drive's root such as "C:\\", which must not be
  // emptied.
  if (loc && !loc->text().empty() && loc->text().size() > 3) removeTree(loc->text());
  removeTree(defaultInstallDir());
  regDeleteTree(uninstallKey);
  regDeleteTree(appPathsKey);
  for (const char* link : {"Rolva.lnk", "Rolva — Админка.lnk"}) {
    removeTree(programsDir() + "\\" + link);
    removeTree(desktopDir() + "\\" + link);
  }
  removeTree(knownFolder(FOLDERID_RoamingAppData) + "\\Rolva");
  removeTree(knownFolder(FOLDERID_LocalAppData) + "\\Rolva");
  if (clearLog) DeleteFileW(Utf16(logFile()));
}

namespace {
// The first call returns the size with the closing null, the second the length without it: for
// "abc" that is 4, then 3. An unset variable gives 0 and thus nullopt, while an empty one would
// need 1.
std::optional<std::string> getEnvVar(const std::string& name) {
  Utf16 w(name);
  DWORD n = GetEnvironmentVariableW(w, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  DWORD m = GetEnvironmentVariableW(w, buf.data(), n);
  buf.resize(m);
  return fromUtf16(buf);
}
}  // namespace

// The old value is read in the initialiser list, before the body overwrites it. An empty value
// removes the variable, and the destructor does the same if it was not set before.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name), old_(getEnvVar(name)) {
  SetEnvironmentVariableW(Utf16(name), value.empty() ? nullptr : Utf16(value).c_str());
}
ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(Utf16(name_), old_ ? Utf16(*old_).c_str() : nullptr); }

// The folder is created while TMP still has its old value, and both variables are then pointed at
// it. This needs dir_ to be declared ahead of the two ScopedEnv members.
ScopedTemp::ScopedTemp(const std::string& tag) : dir_(scratchDir(tag)), tmp_("TMP", dir_), temp_("TEMP", dir_) {}
// The body runs before the members' destructors, so the folder is deleted first and the variables
// are restored after it.
ScopedTemp::~ScopedTemp() { removeTree(dir_); }

HWND waitWindow(const wchar_t* cls, DWORD timeoutMs) {
  DWORD startTick = GetTickCount();
  for (;;) {
    if (HWND w = FindWindowW(cls, nullptr)) return w;
    if (GetTickCount() - startTick > timeoutMs) return nullptr;
    Sleep(50);
  }
}

// Tests the condition before the first sleep, so a condition that already holds succeeds even with
// a limit of 0. The limit may be overrun by about one step plus the time done() takes.
bool waitFor(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs) {
  DWORD startTick = GetTickCount();
  while (!done()) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 32 ms.
    if (GetTickCount() - startTick > timeoutMs) return false;
    Sleep(stepMs);
  }
  return true;
}

bool waitNoWindow(const wchar_t* cls, DWORD timeoutMs) {
  return waitFor([&] { return !FindWindowW(cls, nullptr); }, timeoutMs);
}

bool waitExists(const std::string& path, DWORD timeoutMs) {
  return waitFor([&] { return exists(path); }, timeoutMs);
}

// Mixes the volume serial number and file index into one number. A file rewritten in place keeps
// it, while another file moved onto the name normally shows a different one. 0 means that the path
// could not be opened or queried.
uint64_t fileIdentity(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open a folder too.
  HANDLE h = CreateFileW(Utf16(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  uint64_t id = 0;
  if (GetFileInformationByHandle(h, &info))
    id = (uint64_t(info.dwVolumeSerialNumber) << 48) ^ (uint64_t(info.nFileIndexHigh) << 32) ^ info.nFileIndexLow;
  CloseHandle(h);
  return id;
}

ComInit::ComInit() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
ComInit::~ComInit() { CoUninitialize(); }

// COM must be initialised on the calling thread, for which ComInit serves. A link that cannot be
// loaded gives nullopt, while a single property that cannot be read leaves its field unchanged.
std::optional<LinkInfo> readLink(const std::string& path) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return std::nullopt;
  IPersistFile* file = nullptr;
  std::optional<LinkInfo> out;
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
    // Still null when GetIDList gave no list, which CoTaskMemFree accepts.
    CoTaskMemFree(items);
    if (SUCCEEDED(link->GetArguments(buf, 4096))) info.arguments = fromUtf16(buf);
    if (SUCCEEDED(link->GetWorkingDirectory(buf, 4096))) info.workingDir = fromUtf16(buf);
    if (SUCCEEDED(link->GetDescription(buf, 4096))) info.description = fromUtf16(buf);
    if (SUCCEEDED(link->GetIconLocation(buf, 4096, &info.iconIndex))) info.iconPath = fromUtf16(buf);
    out = info;
  }
  if (file) file->Release();
  link->Release();
  return out;
}

Child& Child::operator=(Child&& o) noexcept {
  // Without this check, assigning a Child to itself would end the process it owns.
  if (this != &o) {
    this->~Child();
    h_ = o.h_;
    // Ownership moves: with the source emptied, the handle is closed by one object alone.
    o.h_ = nullptr;
  }
  return *this;
}

// Ends the process if it still runs, so a test that stops early leaves none behind.
Child::~Child() {
  if (!h_) return;
  if (WaitForSingleObject(h_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(h_, 99);
    // TerminateProcess returns before the process is gone, so its end is awaited, for 5 s at most.
    // Until then its program file may still be locked against deletion.
    WaitForSingleObject(h_, 5000);
  }
  CloseHandle(h_);
  h_ = nullptr;
}

// An empty Child counts as not exited. A timeout of 0 asks without waiting.
bool Child::exited(DWORD timeoutMs) const { return h_ && WaitForSingleObject(h_, timeoutMs) == WAIT_OBJECT_0; }

namespace {
// A FILETIME counts units of 100 ns, so 10000 of them make a millisecond: 50,000 units give 5.
uint64_t ms(const FILETIME& ft) { return ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000; }
}  // namespace

uint64_t clockMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ms(ft);
}

// On the same scale as clockMs(), so the two can be compared directly. It returns 0 while the
// process runs, since Windows defines the exit time only after the exit.
uint64_t exitTimeMs(HANDLE process) {
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return 0;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return ms(exited);
}

// Starts fake_app.exe, or a copy of it at exe, and returns once the ready file passed on its
// command line exists. On a failed copy, a failed start or 20 s without that file the result is an
// empty Child.
Child startFakeApp(const std::string& switches, const std::string& exe) {
  std::string program = testExe("fake_app.exe");
  if (!exe.empty()) {
    if (!CopyFileW(Utf16(program), Utf16(exe), FALSE)) return Child();
    program = exe;
  }
  std::string ready = scratchDir("ready") + "\\ready";
  Child child(start(q(program) + " " + switches + " /ready=" + q(ready)));
  // On this return the local child goes out of scope, and its destructor ends the process that
  // never became ready.
  if (child && !waitExists(ready, 20000)) return Child();
  // Cuts the 6 characters of "\\ready" to get back the scratch folder, then removes it with the
  // file.
  removeTree(ready.substr(0, ready.size() - 6));
  return child;
}

}  // namespace testutil

#include <tlhelp32.h>

namespace testutil {

bool copyFile(const std::string& from, const std::string& to) {
  return CopyFileW(Utf16(from), Utf16(to), FALSE) != 0;
}

bool waitGone(const std::string& path, DWORD timeoutMs) {
  return waitFor([&] { return !exists(path); }, timeoutMs, 100);
}

// Waits until no name in the temp folder begins with "rolva-uninstall-". The folder is looked up
// once, before the wait, so a later change of TMP has no effect on it.
bool waitNoMovedUninstaller(DWORD timeoutMs) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::string temp = fromUtf16(tmp);
  return waitFor(
      [&] {
        for (const std::string& n : list(temp))
          if (n.rfind("rolva-uninstall-", 0) == 0) return false;
        return true;
      },
      timeoutMs, 100);
}

// Opens the file without sharing deletion, so others can read and write it but cannot delete or
// rename it. A thread closes the handle after holdMs, or earlier when the destructor sets the
// event. The thread uses h_ and stop_ and so must be the last member initialised.
HeldFor::HeldFor(const std::string& path, DWORD holdMs)
    : h_(CreateFileW(Utf16(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_([this, holdMs] {
        WaitForSingleObject(stop_, holdMs);
        if (held()) CloseHandle(h_);
      }) {}

HeldFor::~HeldFor() {
  // Wakes the thread if the hold time is not over. The event is closed after the join, because the
  // thread may still be waiting on it.
  SetEvent(stop_);
  thread_.join();
  CloseHandle(stop_);
}

// Builds an installed state from the build's files and registry values without running the setup,
// so that tests can start from it. The links are plain text files holding "link", enough for
// checks of presence but not for readLink.
void seedInstallation(const std::string& dir) {
  const std::string uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
  const std::string appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
  SHCreateDirectoryExW(nullptr, Utf16(dir), nullptr);
  const std::string program = dir + "\\Rolva.exe", uninstaller = dir + "\\uninstall.exe";
  copyFile(appExe(), program);
  copyFile(setupExe(), uninstaller);
  regSetString(uninstallKey, "DisplayName", "Rolva");
  regSetString(uninstallKey, "Publisher", "Rolva");
  regSetString(uninstallKey, "DisplayVersion", "1.0.0");
  regSetString(uninstallKey, "DisplayIcon", q(program) + ",0");
  regSetString(uninstallKey, "InstallLocation", dir);
  regSetString(uninstallKey, "UninstallString", q(uninstaller) + " /uninstall");
  regSetString(uninstallKey, "QuietUninstallString", q(uninstaller) + " /uninstall /S");
  regSetDword(uninstallKey, "NoModify", 1);
  regSetDword(uninstallKey, "NoRepair", 1);
  // The empty name writes the key's default value, where App Paths keeps the program's path.
  regSetString(appPathsKey, "", program);
  regSetString(appPathsKey, "Path", dir);
  for (const std::string& folder : {programsDir(), desktopDir()}) {
    SHCreateDirectoryExW(nullptr, Utf16(folder), nullptr);
    for (const char* link : {"Rolva.lnk", "Rolva — Админка.lnk"}) writeText(folder + "\\" + link, "link");
  }
}

// Lists the programs whose recorded parent is pid. The snapshot covers one moment, so a child that
// starts later or has already ended is not in it.
std::vector<std::string> childProcesses(DWORD pid) {
  std::vector<std::string> names;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless dwSize is set beforehand.
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ParentProcessID == pid) names.push_back(fromUtf16(e.szExeFile));
  CloseHandle(snap);
  return names;
}

// ---- fake dialogs ----------------------------------------------------------

namespace {

// The fakes must have the signatures of the Windows functions, which leave no room for a context
// argument, so they find their recorder here. One FakeDialogs may exist at a time.
FakeDialogs* activeFake = nullptr;

// Copies instead of casting the pointer, because the packed structure puts 8-byte fields at
// offsets such as 4 and 12, which are not aligned for them.
template <class T>
T at(const unsigned char* p, size_t offset) {
  T v;
  memcpy(&v, p + offset, sizeof v);
  return v;
}

// Keeps a null pointer apart from an empty string, so a test can tell a text left out from one
// passed empty.
std::optional<std::string> text(const wchar_t* w) {
  if (!w) return std::nullopt;
  return fromUtf16(w);
}

// Records the call, then answers from the script. The offsets are those of the 64-bit
// TASKDIALOGCONFIG packed without gaps: a 4-byte size and an 8-byte parent put the instance at 12,
// and the flags follow at 20. A 32-bit build would need other offsets.
HRESULT WINAPI fakeTaskDialogIndirect(const void* config, int* button, int* radio, BOOL* verified) {
  FakeDialogs& f = *activeFake;
  const auto* p = static_cast<const unsigned char*>(config);
  SeenTaskDialog s;
  s.cbSize = at<uint32_t>(p, 0);
  s.parent = at<uintptr_t>(p, 4);
  s.instance = at<uintptr_t>(p, 12);
  s.flags = at<uint32_t>(p, 20);
  s.commonButtons = at<uint32_t>(p, 24);
  s.title = text(at<const wchar_t*>(p, 28));
  s.icon = at<uintptr_t>(p, 36);
  s.instruction = text(at<const wchar_t*>(p, 44));
  s.content = text(at<const wchar_t*>(p, 52));
  s.buttonCount = at<uint32_t>(p, 60);
  auto* buttons = at<const unsigned char*>(p, 64);
  s.buttonsNull = buttons == nullptr;
  for (uint32_t i = 0; buttons && i < s.buttonCount; ++i)  // 12-byte entries: id, then text pointer
    s.buttons.push_back({at<int32_t>(buttons, 12 * i), text(at<const wchar_t*>(buttons, 12 * i + 4))});
  s.defaultButton = at<int32_t>(p, 72);
  s.verification = text(at<const wchar_t*>(p, 92));
  s.footer = text(at<const wchar_t*>(p, 132));
  // Covers the fields without a member of their own in the record: one that is not zero turns the
  // flag off, so a test notices settings it did not expect.
  s.restZero = true;
  for (size_t off : {76, 88, 156})  // cRadioButtons, nDefaultRadioButton, cxWidth
    if (at<uint32_t>(p, off) != 0) s.restZero = false;
  // pRadioButtons, the three expanded texts, footer icon, callback and its data
  for (size_t off : {80, 100, 108, 116, 124, 140, 148})
    if (at<uint64_t>(p, off) != 0) s.restZero = false;
  // Must be taken before the scripted answer is written into the same variables.
  s.resultsZero = button && radio && verified && *button == 0 && *radio == 0 && *verified == 0;
  f.taskDialogs.push_back(std::move(s));

  // Dialogs and answers are paired by position. With two answers scripted, the third dialog has n
  // = 2, is counted as unscripted and fails with E_UNEXPECTED instead of blocking the test.
  size_t n = f.taskDialogs.size() - 1;
  if (n >= f.taskScript.size()) {
    ++f.unscripted;
    return E_UNEXPECTED;
  }
  const auto& a = f.taskScript[n];
  if (button) *button = a.button;
  if (verified) *verified = a.verified;
  return a.hr;
}

int WINAPI fakeMessageBoxW(HWND owner, LPCWSTR body, LPCWSTR caption, UINT flags) {
  FakeDialogs& f = *activeFake;
  f.messageBoxes.push_back({reinterpret_cast<uintptr_t>(owner), fromUtf16(body), fromUtf16(caption), flags});
  size_t n = f.messageBoxes.size() - 1;
  if (n >= f.boxScript.size()) {
    ++f.unscripted;
    // 0 is also what the real MessageBoxW returns on failure.
    return 0;
  }
  return f.boxScript[n];
}

}  // namespace

FakeDialogs::FakeDialogs() {
  // Set before the fakes are put in place, since they use this pointer without a check. The
  // destructor goes the other way round: the fakes are withdrawn first, then the pointer is
  // cleared.
  activeFake = this;
  win::Preset(win::procs::TaskDialogIndirect, reinterpret_cast<void*>(&fakeTaskDialogIndirect));
  win::Preset(win::procs::MessageBoxW, reinterpret_cast<void*>(&fakeMessageBoxW));
}

FakeDialogs::~FakeDialogs() {
  win::Preset(win::procs::TaskDialogIndirect, nullptr);
  win::Preset(win::procs::MessageBoxW, nullptr);
  activeFake = nullptr;
}

// Answers are used in the order they were added; task dialogs and message boxes have separate
// queues.
void FakeDialogs::taskDialog(int32_t hr, int button, bool verified) { taskScript.push_back({hr, button, verified}); }
void FakeDialogs::messageBox(int result) { boxScript.push_back(result); }

}  // namespace testutil

// ---- real dialogs on the (virtual) screen ----------------------------------

namespace testutil {

// The buffer has one place more than the reported length, for the closing null. That length may be
// larger than the real text, so the result is cut to what GetWindowTextW returned.
std::string windowText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  int got = GetWindowTextW(w, buf.data(), n + 1);
  return fromUtf16(std::wstring_view(buf.data(), static_cast<size_t>(got > 0 ? got : 0)));
}

// Finds a visible top-level window by process and exact title. Passing an earlier dialog as except
// lets a test wait for a second one with the same title.
HWND waitDialog(DWORD pid, const std::string& title, DWORD timeoutMs, HWND except) {
  struct Search {
    DWORD pid;
    std::string title;
    HWND except;
    HWND found = nullptr;
  } s{pid, title, except};
  DWORD startTick = GetTickCount();
  for (;;) {
    // The callback takes no captures, so the search travels through the LPARAM. Returning FALSE
    // stops the enumeration at the first match.
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          if (owner != s.pid || w == s.except || !IsWindowVisible(w) || windowText(w) != s.title) return TRUE;
          s.found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      Sleep(300);  // let it finish drawing
      return s.found;
    }
    if (GetTickCount() - startTick > timeoutMs) return nullptr;
    Sleep(50);
  }
}

// EnumChildWindows also visits children of children, so nested controls are in the list.
// Rectangles are in screen coordinates.
std::vector<Control> controls(HWND dialog) {
  std::vector<Control> out;
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        Control c;
        c.hwnd = w;
        wchar_t cls[128];
        GetClassNameW(w, cls, 128);
        c.cls = fromUtf16(cls);
        c.id = GetDlgCtrlID(w);
        c.style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
        c.text = windowText(w);
        GetWindowRect(w, &c.rect);
        reinterpret_cast<std::vector<Control>*>(p)->push_back(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

bool waitDestroyed(HWND w, DWORD timeoutMs) {
  return waitFor([&] { return !IsWindow(w); }, timeoutMs);
}

// Posted and not sent: the call returns at once even if the button opens another dialog that the
// test must then answer.
void click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// Posts the key to the control with the focus, where a real key press would arrive, or to the
// dialog itself when no focus is known.
void pressEsc(HWND dialog) {
  GUITHREADINFO gi{};
  gi.cbSize = sizeof gi;
  HWND target = dialog;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gi) && gi.hwndFocus) target = gi.hwndFocus;
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, scan | 1);
  // Bits 30 and 31 mark a key that was down and is now released. With scan code 1 and repeat count
  // 1, key down carries 0x00010001 and key up 0xC0010001.
  PostMessageW(target, WM_KEYUP, VK_ESCAPE, scan | 1 | (1LL << 30) | (1LL << 31));
}

void closeBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

// Wine exports this function from its kernel32.dll and Windows does not. An empty result there
// makes screenshot, mapDrive and makeLink return false.
std::string unixPath(const std::string& windowsPath) {
  using Fn = char*(CDECL*)(LPCWSTR);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return {};
  char* p = fn(Utf16(windowsPath));
  if (!p) return {};
  std::string out = p;
  // Wine allocates the text on the process heap and leaves freeing it to the caller.
  HeapFree(GetProcessHeap(), 0, p);
  return out;
}

bool screenshot(HWND w, const std::string& pngPath) {
  RECT r;
  if (!GetWindowRect(w, &r)) return false;
  // The picture is cut out of the whole screen, so the window has to be in front and drawn before
  // it is taken.
  SetForegroundWindow(w);
  Sleep(300);
  // An old picture would pass the check below at once and be taken for the new one.
  DeleteFileW(Utf16(pngPath));
  std::string out = unixPath(pngPath);
  if (out.empty()) return false;
  // The Linux program gets its arguments as written; the date chunks are
  // left out so that the same screen gives the same file.
  std::string cmd = "Z:\\usr\\bin\\import -window root -crop " + std::to_string(r.right - r.left) + "x" +
                    std::to_string(r.bottom - r.top) + "+" + std::to_string(r.left) + "+" +
                    std::to_string(r.top) + " +repage -strip -define png:exclude-chunks=date,time " + out;
  // Wine starts a Linux program but reports failure (no handle) for it, so
  // the file alone tells when the picture is there.
  if (HANDLE h = start(cmd)) CloseHandle(h);
  DWORD startTick = GetTickCount();
  int64_t last = -1;
  while (GetTickCount() - startTick < 20000) {
    Sleep(200);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(Utf16(pngPath), GetFileExInfoStandard, &a)) continue;
    int64_t size = (static_cast<int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    auto bytes = size > 0 ? readBytes(pngPath) : std::vector<unsigned char>{};
    // Complete once the PNG's closing IEND chunk is there and the size holds.
    static const unsigned char iend[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    bool complete = bytes.size() > 8 && memcmp(bytes.data() + bytes.size() - 8, iend, 8) == 0;
    // The size must be equal in two successive polls, so success takes at least two rounds, about
    // 400 ms.
    if (complete && size == last) return true;
    last = size;
  }
  return false;
}

namespace {
// 32-bit pixels of a screen rectangle, or of an icon drawn on a background.
std::vector<DWORD> pixels(int w, int h, const std::function<void(HDC)>& paint) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the rows run from top to bottom, so the pixel at (x, y) is out[y * w +
  // x].
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  paint(mem);
  // GDI may hold drawing calls back in a batch; they must be carried out before the memory is read
  // directly.
  GdiFlush();
  // Copied before DeleteObject, which frees the memory behind bits.
  std::vector<DWORD> out(static_cast<DWORD*>(bits), static_cast<DWORD*>(bits) + w * h);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}
}  // namespace

// Compares an icon on the screen with the one it should be and returns the number of differing
// pixels: 0 is a match, -1 means no comparison was possible. An empty module name selects a system
// icon by its id. The control must be visible and uncovered, since the pixels come from the
// screen.
int iconDifference(HWND iconControl, const std::string& module, int id) {
  RECT r;
  if (!GetWindowRect(iconControl, &r)) return -1;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return -1;
  auto shown = pixels(w, h, [&](HDC mem) {
    HDC screen = GetDC(nullptr);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
  });
  HMODULE m = nullptr;
  if (!module.empty()) {
    // Maps the module for its resources alone; its code is not run.
    m = LoadLibraryExW(Utf16(module), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return -1;
  }
  // System icons, loaded with a null module, need LR_SHARED. Shared icons must not be destroyed,
  // which is why DestroyIcon below depends on m.
  HICON icon = static_cast<HICON>(LoadImageW(m, MAKEINTRESOURCEW(id), IMAGE_ICON, w, h, m ? 0 : LR_SHARED));
  int diff = -1;
  if (icon) {
    // The top left pixel stands for the background, which holds as long as the icon is transparent
    // in that corner.
    const DWORD background = shown[0];
    auto want = pixels(w, h, [&](HDC mem) {
      // A pixel is stored as 0x00RRGGBB but a COLORREF as 0x00BBGGRR, so the channels are taken
      // apart: 0x00F0E0D0 becomes RGB(0xF0, 0xE0, 0xD0).
      HBRUSH b = CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF));
      RECT all{0, 0, w, h};
      FillRect(mem, &all, b);
      DeleteObject(b);
      DrawIconEx(mem, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
    });
    diff = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      int d = 0;
      for (int shift : {0, 8, 16}) d += std::abs(int((shown[i] >> shift) & 0xFF) - int((want[i] >> shift) & 0xFF));
      // Small rounding differences in blending are let pass: channel differences of 10, 10 and 4
      // add up to 24 and count as equal, while 10, 10 and 5 do not.
      if (d > 24) ++diff;
    }
    if (m) DestroyIcon(icon);
  }
  if (m) FreeLibrary(m);
  return diff;
}

// Unlike run(), it neither ends the process on a timeout nor closes the handle; both stay with the
// caller.
int waitExit(HANDLE process, DWORD timeoutMs) {
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

std::vector<DWORD> processesNamed(const std::string& exeName) {
  std::vector<DWORD> pids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (CompareStringOrdinal(e.szExeFile, -1, Utf16(exeName), -1, TRUE) == CSTR_EQUAL) pids.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return pids;
}

}  // namespace testutil

// ---- installations under stress --------------------------------------------

namespace testutil {

// Reports success only when the whole buffer was written, unlike writeText, which reports nothing.
bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  HANDLE h = CreateFileW(Utf16(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  return ok && put == bytes.size();
}

// The build's program with text added after the image. It differs in size and content from the one
// the setup installs, yet still starts, because Windows does not load those bytes.
std::vector<unsigned char> previousProgram() {
  auto bytes = readBytes(appExe());
  const std::string tail = "\nprevious version of Rolva\n";
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

namespace {

const char* const stressUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* const stressAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
// Runs parallel to linkArgs. installFaults also uses the position as the expected icon index, so
// the order matters.
const char* const linkNames[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
const char* const linkArgs[] = {"", "--admin"};

// A path as Wine keeps it as a shell link's target: in the ANSI code page,
// so that letters outside it come back as "?" (Windows keeps them).
std::string asLinkTarget(const std::string& path) {
  // Converts to the ANSI code page and back. Passing -1 includes the closing null in both lengths,
  // and c_str() at the end drops it again.
  Utf16 w(path);
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, ansi.data(), n, nullptr, nullptr);
  int m = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring back(m, L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, back.data(), m);
  return fromUtf16(back.c_str());
}

// A value of another type than REG_SZ is reported as missing too, so a wrong type shows up as a
// fault.
std::string regText(const char* key, const char* name) {
  auto v = regGet(key, name);
  return v && v->type == REG_SZ ? v->text() : "<missing>";
}

}  // namespace

// Compares an installation with what the setup should leave and returns one line for each
// deviation, so an empty result means complete. Collecting them all shows the whole damage in one
// test failure.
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

  // readLink below needs COM on this thread.
  ComInit com;
  std::vector<std::string> folders = {programsDir()};
  if (desktop) folders.push_back(desktopDir());
  for (const std::string& folder : folders) {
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

// The counterpart of installFaults for after an uninstall: lists what is left of the folder, links
// and registry keys. An empty result means that none of these remained.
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

// Accepts the two installed names, the same with ".new", and those with ".old" followed by
// anything: "Rolva.exe.old3" passes, "Rolva.exe.new3" does not.
bool productFileName(const std::string& name) {
  for (const std::string base : {"Rolva.exe", "uninstall.exe"}) {
    if (name == base || name == base + ".new") return true;
    if (name.compare(0, base.size() + 4, base + ".old") == 0) return true;
  }
  return false;
}

// Finds a visible window by class and process, so a window of the same class in another process is
// not mistaken for it, as it could be with waitWindow.
HWND waitWindowOf(DWORD pid, const wchar_t* cls, DWORD timeoutMs) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
  } s{pid, cls, nullptr};
  DWORD startTick = GetTickCount();
  for (;;) {
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          wchar_t name[256] = {};
          GetClassNameW(w, name, 256);
          if (owner == s->pid && IsWindowVisible(w) && wcscmp(name, s->cls) == 0) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (s.found || GetTickCount() - startTick > timeoutMs) return s.found;
    Sleep(50);
  }
}

// Tells whether the file is a working program: its window must appear within 20 s. The process is
// then ended, and its exit is awaited so that the file is free again on return.
bool appStarts(const std::string& program) {
  Child app(start(q(program)));
  if (!app) return false;
  const bool shown = waitWindowOf(GetProcessId(app.handle()), L"RolvaAppWindow", 20000) != nullptr;
  // Ended at once: under Wine a window's orderly close takes seconds.
  TerminateProcess(app.handle(), 0);
  return shown && app.exited(10000);
}

namespace {
// The prefix's dosdevices folder, with a trailing "/".
std::string dosdevices() {
  // Wine may name drive C by its link or by the folder behind it: "/p/dosdevices/c:/" and
  // "/p/drive_c/" both lead to "/p/dosdevices/". Another form gives an empty string, which callers
  // treat as failure.
  std::string c = unixPath("C:\\");
  for (const std::string tail : {"/dosdevices/c:/", "/drive_c/"})
    if (c.size() > tail.size() && c.compare(c.size() - tail.size(), tail.size(), tail) == 0)
      return c.substr(0, c.size() - tail.size()) + "/dosdevices/";
  return {};
}

// Wine starts a Linux program without a process handle to wait on (it
// gives none): its effect is what tells that it has run.
bool runLinux(const std::string& cmdline) {
  // CreateProcessW needs a writable command line. A result of true says that the start was
  // accepted, not that the program has finished, so callers wait for its effect.
  std::wstring cmd = Utf16(cmdline).str();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return true;
}
}  // namespace

// Makes a drive letter for a folder by placing a link such as "x:" among Wine's devices. An
// existing link for the letter is replaced, and success means that the drive's root can be seen.
bool mapDrive(char letter, const std::string& folder) {
  const std::string target = unixPath(folder), devices = dosdevices();
  if (target.empty() || devices.empty()) return false;
  const std::string link = devices + static_cast<char>(tolower(letter)) + ":";
  return runLinux("Z:\\bin\\ln -sfn " + q(target) + " " + q(link)) &&
         waitExists(std::string(1, letter) + ":\\", 10000);
}

bool makeLink(const std::string& link, const std::string& target) {
  // The link's folder is mapped, its name is appended as written: Wine
  // would trim a name that ends in a blank or dot.
  const size_t slash = link.find_last_of('\\');
  const std::string folder = unixPath(link.substr(0, slash)), to = unixPath(target);
  if (folder.empty() || to.empty()) return false;
  // The check needs the literal form as well, or the name would be trimmed here and the link not
  // found.
  const std::string literal = "\\\\?\\" + link;
  return runLinux("Z:\\bin\\ln -s " + q(to) + " " + q(folder + "/" + link.substr(slash + 1))) &&
         waitFor([&] { return GetFileAttributesW(Utf16(literal)) != INVALID_FILE_ATTRIBUTES; }, 10000);
}

// Waits up to 10 s for the drive to disappear, so that a following test does not still see it.
void unmapDrive(char letter) {
  const std::string devices = dosdevices();
  if (devices.empty()) return;
  if (runLinux("Z:\\bin\\rm -f " + q(devices + static_cast<char>(tolower(letter)) + ":")))
    waitGone(std::string(1, letter) + ":\\", 10000);
}

// The new thread gets this object's address, so the object must stay in place until join().
Thread::Thread(std::function<void()> fn) : fn_(std::move(fn)) {
  h_ = CreateThread(
      nullptr, 0,
      [](void* self) -> DWORD {
        static_cast<Thread*>(self)->fn_();
        return 0;
      },
      this, 0, nullptr);
  // h_ stays null in this case, so join() returns at once; the work is already done.
  if (!h_) fn_();  // no thread: run it here
}

// Without the join, the thread could go on using fn_ after it has been destroyed.
Thread::~Thread() { join(); }

// May be called more than once: the handle is cleared after the first wait, so the destructor does
// nothing after an explicit join.
void Thread::join() {
  if (!h_) return;
  WaitForSingleObject(h_, INFINITE);
  CloseHandle(h_);
  h_ = nullptr;
}

}  // namespace testutil
