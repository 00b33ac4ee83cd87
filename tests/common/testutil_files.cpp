// Files and folders of the scratch sandboxes and of the profile: reading,
// writing, listing, links and second names, handles held open, the log.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include "testutil.h"
#include "win/utf16.h"

namespace testutil {

using win::fromUtf16;
using win::Utf16;

std::string secondVolume() {
  const std::string shm = "Z:\\dev\\shm";
  const std::string probe = shm + "\\rolva-probe-" + std::to_string(GetCurrentProcessId());
  writeText(probe, "x");
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::string moved = fromUtf16(tmp) + "rolva-probe-moved";
  const bool sameVolume = MoveFileExW(Utf16(probe), Utf16(moved), 0) != 0;
  DeleteFileW(Utf16(probe));
  DeleteFileW(Utf16(moved));
  return sameVolume || !exists(shm) ? std::string() : shm;
}

std::string scratchDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::string dir = fromUtf16(tmp) + "rolva-test-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(counter++);
  removeTree(dir);
  CreateDirectoryW(Utf16(dir), nullptr);
  return dir;
}

std::string logFile() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  return fromUtf16(tmp) + "rolva-setup.log";
}

bool exists(const std::string& path) { return GetFileAttributesW(Utf16(path)) != INVALID_FILE_ATTRIBUTES; }

std::vector<unsigned char> readBytes(const std::string& path) {
  std::vector<unsigned char> out;
  HANDLE h = CreateFileW(Utf16(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!out.empty()) ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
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

FolderState folderState(const std::string& dir) {
  return {list(dir), readBytes(dir + "\\Rolva.exe"), readBytes(dir + "\\uninstall.exe")};
}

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

void removeTree(const std::string& path) {
  DWORD attr = GetFileAttributesW(Utf16(path));
  if (attr == INVALID_FILE_ATTRIBUTES) return;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {  // a link goes itself; what it leads to stays
    removeLink(path);
  } else if (attr & FILE_ATTRIBUTE_DIRECTORY) {
    for (const auto& n : list(path)) removeTree(path + "\\" + n);
    RemoveDirectoryW(Utf16(path));
  } else {
    SetFileAttributesW(Utf16(path), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(Utf16(path));
  }
}

std::vector<std::string> logLines() { return fileLines(logFile()); }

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
size_t logMark() { return logLines().size(); }
std::vector<std::string> logSince(size_t mark) {
  auto all = logLines();
  std::vector<std::string> out;
  for (size_t i = mark; i < all.size(); ++i) out.push_back(message(all[i]));
  return out;
}
std::string message(const std::string& line) { return line.size() > 20 ? line.substr(20) : std::string(); }

ScopedTemp::ScopedTemp(const std::string& tag) : dir_(scratchDir(tag)), tmp_("TMP", dir_), temp_("TEMP", dir_) {}
ScopedTemp::~ScopedTemp() { removeTree(dir_); }

bool waitExists(const std::string& path, DWORD timeoutMs) {
  return waitFor([&] { return exists(path); }, timeoutMs);
}

uint64_t fileIdentity(const std::string& path) {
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

bool copyFile(const std::string& from, const std::string& to) {
  return CopyFileW(Utf16(from), Utf16(to), FALSE) != 0;
}

bool waitGone(const std::string& path, DWORD timeoutMs) {
  return waitFor([&] { return !exists(path); }, timeoutMs, 100);
}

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

HeldFor::HeldFor(const std::string& path, DWORD holdMs)
    : h_(CreateFileW(Utf16(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_([this, holdMs] {
        WaitForSingleObject(stop_, holdMs);
        if (held()) CloseHandle(h_);
      }) {}

HeldFor::~HeldFor() {
  SetEvent(stop_);
  thread_.join();
  CloseHandle(stop_);
}

std::string unixPath(const std::string& windowsPath) {
  using Fn = char*(CDECL*)(LPCWSTR);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return {};
  char* p = fn(Utf16(windowsPath));
  if (!p) return {};
  std::string out = p;
  HeapFree(GetProcessHeap(), 0, p);
  return out;
}

bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  HANDLE h = CreateFileW(Utf16(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  return ok && put == bytes.size();
}

namespace {
// The prefix's dosdevices folder, with a trailing "/".
std::string dosdevices() {
  std::string c = unixPath("C:\\");
  for (const std::string tail : {"/dosdevices/c:/", "/drive_c/"})
    if (c.size() > tail.size() && c.compare(c.size() - tail.size(), tail.size(), tail) == 0)
      return c.substr(0, c.size() - tail.size()) + "/dosdevices/";
  return {};
}

// Wine starts a Linux program without a process handle to wait on (it
// gives none): its effect is what tells that it has run. What Wine leaves in
// the process information then is not ours to close: a stale value there
// may name one of this process's own handles (its standard output, say). A
// handle is closed only when it names the new process or its thread.
bool runLinux(const std::string& cmdline) {
  std::wstring cmd = Utf16(cmdline).str();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.dwThreadId && GetThreadId(pi.hThread) == pi.dwThreadId) CloseHandle(pi.hThread);
  if (pi.dwProcessId && GetProcessId(pi.hProcess) == pi.dwProcessId) CloseHandle(pi.hProcess);
  return true;
}
}  // namespace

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
  const std::string literal = "\\\\?\\" + link;
  return runLinux("Z:\\bin\\ln -s " + q(to) + " " + q(folder + "/" + link.substr(slash + 1))) &&
         waitFor([&] { return GetFileAttributesW(Utf16(literal)) != INVALID_FILE_ATTRIBUTES; }, 10000);
}

bool removeLink(const std::string& link) {
  const std::string literal = "\\\\?\\" + link;
  if (RemoveDirectoryW(Utf16(literal)) && GetFileAttributesW(Utf16(literal)) == INVALID_FILE_ATTRIBUTES) return true;
  const size_t slash = link.find_last_of('\\');
  const std::string folder = unixPath(link.substr(0, slash));
  if (folder.empty()) return false;
  return runLinux("Z:\\bin\\rm -f " + q(folder + "/" + link.substr(slash + 1))) &&
         waitFor([&] { return GetFileAttributesW(Utf16(literal)) == INVALID_FILE_ATTRIBUTES; }, 10000);
}

void unmapDrive(char letter) {
  const std::string devices = dosdevices();
  if (devices.empty()) return;
  if (runLinux("Z:\\bin\\rm -f " + q(devices + static_cast<char>(tolower(letter)) + ":")))
    waitGone(std::string(1, letter) + ":\\", 10000);
}

}  // namespace testutil

namespace testutil {

namespace {

// 64-bit FNV-1a: enough to tell whether a file's bytes changed.
uint64_t digest(const unsigned char* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string hex(uint64_t v) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The identity of an entry itself (never of what a link leads to): volume,
// file index and number of names (see identityOnly and secondNamesOnly).
std::string entryIdentity(const std::string& path) {
  HANDLE h = CreateFileW(Utf16("\\\\?\\" + path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "id ?";
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info);
  // Wine asks its mount manager for the volume's serial number on every
  // call, and for a drive letter made by a test it now and then answers
  // with none (0): asked again, it gives the serial.
  for (int again = 0; ok && info.dwVolumeSerialNumber == 0 && again < 5; ++again) {
    Sleep(again * 10);
    ok = GetFileInformationByHandle(h, &info);
  }
  CloseHandle(h);
  if (!ok) return "id ?";
  return "id " + hex(info.dwVolumeSerialNumber).substr(8) + ":" +
         hex((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) + " names " + std::to_string(info.nNumberOfLinks);
}

// The text a link (a reparse point) leads to: its substitute name as the
// link holds it where the file system shows it; else (Wine lists a Unix
// symbolic link as a reparse point without data) the full path it resolves
// to, or "nowhere".
std::string linkTarget(const std::string& path) {
  HANDLE h = CreateFileW(Utf16("\\\\?\\" + path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const bool ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()),
                                    &got, nullptr);
    CloseHandle(h);
    if (ok && got >= 8) {
      char tag[16];
      snprintf(tag, sizeof tag, "%08lx", static_cast<unsigned long>(*reinterpret_cast<DWORD*>(buf.data())));
      return std::string("tag ") + tag + " data " + hex(digest(buf.data(), got));
    }
  }
  h = CreateFileW(Utf16("\\\\?\\" + path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "nowhere";
  wchar_t final[4096];
  const DWORD n = GetFinalPathNameByHandleW(h, final, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  return n && n < 4096 ? fromUtf16(std::wstring_view(final, n)) : "somewhere";
}

void walk(const std::string& path, DWORD attr, const std::function<Take(const std::string&)>& take, State& out) {
  const Take t = take(path);
  if (t == Take::NotTree) return;
  const bool folder = attr & FILE_ATTRIBUTE_DIRECTORY, link = attr & FILE_ATTRIBUTE_REPARSE_POINT;
  // The archive bit is the file system's own bookkeeping.
  const std::string attrs = "attr " + hex(attr & ~DWORD(FILE_ATTRIBUTE_ARCHIVE)).substr(8);
  if (t == Take::Entry) {
    // A link is recorded with where it leads, never entered; a file and a
    // folder with their identity, so that one put back as a copy (a second
    // name turned into a file of its own, a folder made anew) shows.
    if (link) {
      out[path] = attrs + " link -> " + linkTarget(path);
    } else if (folder) {
      out[path] = attrs + " folder " + entryIdentity(path);
    } else {
      auto bytes = readBytes("\\\\?\\" + path);
      out[path] = attrs + " size " + std::to_string(bytes.size()) + " bytes " +
                  hex(digest(bytes.data(), bytes.size())) + " " + entryIdentity(path);
    }
  }
  if (!folder || link) return;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Utf16("\\\\?\\" + path + "\\*"), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    out[path + "\\*"] = "cannot be listed";
    return;
  }
  std::vector<std::pair<std::string, DWORD>> entries;
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") entries.emplace_back(fromUtf16(n), fd.dwFileAttributes);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  for (const auto& [name, a] : entries) walk(path + "\\" + name, a, take, out);
}

}  // namespace

State treeState(const std::string& root, const std::function<Take(const std::string& path)>& take) {
  State out;
  const DWORD attr = GetFileAttributesW(Utf16("\\\\?\\" + root));
  if (attr == INVALID_FILE_ATTRIBUTES) {
    if (take(root) == Take::Entry) out[root] = "missing";
    return out;
  }
  walk(root, attr, take, out);
  return out;
}

State identityOnly(State s) {
  for (auto& [path, text] : s) {
    const size_t at = text.rfind(" names ");
    if (at != std::string::npos) text.erase(at);
  }
  return s;
}

State secondNamesOnly(State s) {
  for (auto& [path, text] : s) {
    const size_t at = text.rfind(" names ");
    if (at == std::string::npos) continue;
    const size_t id = text.rfind(" id ", at);
    if (text.compare(at, std::string::npos, " names 1") == 0 && id != std::string::npos && text.find(" folder ") == std::string::npos)
      text.erase(id);
    else
      text.erase(at);
  }
  return s;
}

std::vector<std::string> stateDiff(const State& before, const State& after) {
  std::vector<std::string> out;
  for (const auto& [name, was] : before) {
    auto it = after.find(name);
    if (it == after.end())
      out.push_back("gone " + name + " (" + was + ")");
    else if (it->second != was)
      out.push_back("changed " + name + " (" + was + " -> " + it->second + ")");
  }
  for (const auto& [name, now] : after)
    if (!before.count(name)) out.push_back("new " + name + " (" + now + ")");
  return out;
}

}  // namespace testutil
