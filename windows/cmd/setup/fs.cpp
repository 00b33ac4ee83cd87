#include "fs.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "path.h"
#include "win/format.h"
#include "win/handle.h"
#include "win/procs.h"
#include "win/unicode.h"
#include "win/utf16.h"

namespace setup {

std::string getEnv(const std::string& name) {
  win::Utf16 w(name);
  DWORD n = GetEnvironmentVariableW(w, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  DWORD m = GetEnvironmentVariableW(w, buf.data(), n);
  if (m == 0 || m >= n) return {};
  buf.resize(m);
  return win::fromUtf16(buf);
}

std::string tempDir() {
  // The variable Windows takes the folder from (TMP, else TEMP, else the
  // profile folder) must hold a fully qualified path: a relative one would
  // make the current folder the temporary one.
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    const std::string var = getEnv(name);
    if (var.empty()) continue;
    if (!isFullyQualified(var)) return {};
    break;
  }
  using GetTempPath2W_t = DWORD(WINAPI*)(DWORD, LPWSTR);
  const auto getTempPath2 = reinterpret_cast<GetTempPath2W_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buf[MAX_PATH + 2];
  DWORD n = getTempPath2 ? getTempPath2(MAX_PATH + 2, buf) : GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return {};
  std::string dir = win::fromUtf16(std::wstring_view(buf, n));
  bool driveRoot = dir.size() == 3 && dir[1] == ':' && dir[2] == '\\';
  if (!driveRoot && !dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  // Only a folder that is there: a missing one would fail every use, and a
  // file of that name is no folder. (A link to a folder is the user's own
  // choice of temp folder and is followed.)
  if (!isFullyQualified(dir)) return {};
  win::Handle h(CreateFileW(sysPath(dir).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // (The attributes alone: GetFileInformationByHandle would ask the
  // volume for its serial number as well, a call to the mount manager
  // under Wine.)
  FILE_BASIC_INFO info{};
  if (!h || !GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info) ||
      !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return {};
  return dir;
}

bool isNotExist(const win::Error& err) {
  uint32_t c = err.code();
  return err && (c == ERROR_FILE_NOT_FOUND || c == ERROR_PATH_NOT_FOUND || c == ERROR_BAD_NETPATH);
}

win::Error statPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(sysPath(path).c_str(), GetFileExInfoStandard, &d)) return win::Error::Last();
  return {};
}

namespace {

const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry itself, a link included, never what a link points at.
win::Handle openEntry(const std::string& path, DWORD access, DWORD share) {
  return win::OpenEntry(sysPath(path), access, share);
}

DWORD attributesOf(const win::Handle& h) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info)) return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

// What the folder listing says about the entry path itself (Wine shows a
// link to a folder only there: its handle reports the folder behind it).
DWORD listedAttributes(const std::string& path) { return win::ListedAttributes(sysPath(path)); }

bool isLink(DWORD attr) { return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT); }
bool isFolder(DWORD attr) { return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY); }

win::Error moveEntry(const std::string& from, const std::string& to, DWORD flags) {
  {
    win::Handle h = openEntry(from, FILE_READ_ATTRIBUTES, shareAll);
    if (!h) return win::Error::Last();
    // A link that only the listing shows would be moved as what it leads to.
    if (win::Error err = win::LinkSeenOnlyByListing(h, sysPath(from))) return err;
  }
  if (!MoveFileExW(sysPath(from).c_str(), sysPath(to).c_str(), flags)) return win::Error::Last();
  return {};
}

// One listed entry: its literal name and the attributes the listing gave.
struct Entry {
  std::string name;
  DWORD attributes;
};

win::Error listEntries(const std::string& path, std::vector<Entry>& out) {
  out.clear();
  WIN32_FIND_DATAW fd;
  std::wstring pattern = sysPath(path);
  pattern += pattern.empty() || pattern.back() == L'\\' ? L"*" : L"\\*";
  win::FindHandle h(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  if (!h) {
    win::Error e = win::Error::Last();
    if (e.code() == ERROR_FILE_NOT_FOUND) return {};  // an empty folder
    return e;
  }
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") out.push_back({win::fromUtf16(n), fd.dwFileAttributes});
  } while (FindNextFileW(h.Get(), &fd));
  DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) return win::Error::Win(code);
  return {};
}

FileIdentity identityOf(const win::Handle& h) {
  FileIdentity out;
  if (!h) return out;
  auto byHandleEx =
      win::Fn<BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)>(win::procs::GetFileInformationByHandleEx);
  FILE_ID_INFO ids{};
  if (byHandleEx && byHandleEx(h.Get(), FileIdInfo, &ids, sizeof ids)) {
    out.known = out.longId = true;
    out.volume = ids.VolumeSerialNumber;
    memcpy(out.id, ids.FileId.Identifier, sizeof out.id);
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.Get(), &info)) return out;
  out.known = true;
  out.volume = info.dwVolumeSerialNumber;
  const uint64_t index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  memcpy(out.id, &index, sizeof index);
  return out;
}

// Removes what path names through a handle on the entry itself: a file, a
// link (never what it points at), or an empty folder; with `expected`, only
// when the entry is still that one. The name goes at once where the file
// system deletes with POSIX semantics, even while a scanner holds the file
// (see win::MarkForDeletion).
win::Error removeEntry(const std::string& path, const FileIdentity* expected = nullptr) {
  win::Handle h = openEntry(path, DELETE | FILE_READ_ATTRIBUTES, shareAll);
  if (!h) return win::Error::Last();
  if (expected && !(identityOf(h) == *expected)) return win::Error::Win(ERROR_FILE_NOT_FOUND);
  return win::RemoveOpenedEntry(h, sysPath(path));
}

// Removes what lies in the folder path; a link among it is removed itself.
// The folder is held open meanwhile, without delete sharing, so that it
// cannot be renamed or swapped for a link while its names are used.
win::Error removeChildren(const std::string& path) {
  win::Handle self = openEntry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!self) return win::Error::Last();
  DWORD attr = attributesOf(self);
  if (!isFolder(attr) || isLink(attr) || isLink(listedAttributes(path))) return {};  // not entered
  std::vector<Entry> entries;
  win::Error first = listEntries(path, entries);
  for (const Entry& e : entries) {
    const std::string child = joinPath(path, e.name);
    win::Error err;
    if (isFolder(e.attributes) && !isLink(e.attributes)) err = removeChildren(child);
    win::Error gone = removeEntry(child);
    if (gone && !isNotExist(gone) && !err) err = gone;
    if (err && !first) first = err;
  }
  return first;
}

// Removes the folder path whose contents have just been removed. A file
// deleted there while a scanner held it may keep its name a moment longer
// ("delete pending", where the file system has no POSIX semantics), and the
// folder is not empty until the scanner lets go: with `emptied` (every child
// went), its removal is tried again for about half a second.
win::Error removeFolderOnceEmpty(const std::string& path, bool emptied) {
  static const DWORD pausesMs[] = {50, 100, 150, 200};
  win::Error err = removeEntry(path);
  for (DWORD pause : pausesMs) {
    const uint32_t c = err.code();
    if (!err || !emptied ||
        (c != ERROR_DIR_NOT_EMPTY && c != ERROR_ACCESS_DENIED && c != ERROR_SHARING_VIOLATION))
      break;
    Sleep(pause);
    err = removeEntry(path);
  }
  return err;
}

}  // namespace

win::Error readFile(const std::string& path, std::vector<unsigned char>& out) {
  out.clear();
  win::Handle f(CreateFileW(sysPath(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return win::Error::Last();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.Get(), &size)) return win::Error::Last();
  out.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < out.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 30)), got = 0;
    if (!ReadFile(f.Get(), out.data() + done, chunk, &got, nullptr)) {
      out.clear();
      return win::Error::Last();
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return {};
}

win::Error writeFreshFile(const std::string& path, win::Callback<win::Error(void* file)> fill) {
  // A leftover of that name goes first, whatever it is (a link goes itself).
  if (win::Error err = removeEntry(path); err && !isNotExist(err))
    return win::Errorf("не удалось удалить оставшийся файл %s: %w", path, err);
  win::Handle f(CreateFileW(sysPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return win::Error::Last();  // someone else's file appeared meanwhile: left alone
  win::Error err = fill(f.Get());
  if (win::Error closed = f.Close(); closed && !err) err = closed;
  if (err) (void)removeEntry(path);
  return err;
}

win::Error writeAll(void* file, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30)), put = 0;
    if (!WriteFile(file, data + done, chunk, &put, nullptr)) return win::Error::Last();
    done += put;
  }
  return {};
}

win::Error readAt(void* file, uint64_t offset, unsigned char* data, size_t size) {
  while (size) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), got = 0;
    if (!ReadFile(file, data, chunk, &got, &o)) return win::Error::Last();
    if (got == 0) return win::Error::Win(ERROR_HANDLE_EOF);
    data += got, offset += got, size -= got;
  }
  return {};
}

namespace {

// A call that reports the path missing while the entry still stands failed
// on the way (a filter driver, a path that changed meanwhile), and its
// error must not read as "already gone".
win::Error missingOnlyIfGone(win::Error err, const std::string& path) {
  if (isNotExist(err) && !statPath(path)) return win::Errorf("%v", err);  // its words, not its code
  return err;
}

}  // namespace

win::Error moveFile(const std::string& from, const std::string& to) {
  return missingOnlyIfGone(moveEntry(from, to, MOVEFILE_REPLACE_EXISTING), from);
}

win::Error moveFileNoReplace(const std::string& from, const std::string& to) {
  return missingOnlyIfGone(moveEntry(from, to, 0), from);
}

win::Error removePath(const std::string& path) { return missingOnlyIfGone(removeEntry(path), path); }

win::Error identityOf(const std::string& path, FileIdentity& out) {
  win::Handle h = openEntry(path, FILE_READ_ATTRIBUTES, shareAll);
  if (!h) return win::Error::Last();
  out = identityOf(h);
  return out.known ? win::Error() : win::Error::Last();
}

FileIdentity fileIdentity(const std::string& path) {
  if (path.empty()) return {};
  return identityOf(win::Handle(CreateFileW(sysPath(path).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
}

bool fileIndex(const std::string& path, uint64_t& index) {
  index = 0;
  if (path.empty()) return false;
  using Query = LONG(WINAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  const auto query = win::Fn<Query>(win::procs::NtQueryInformationFile);
  if (!query) return false;
  win::Handle h(CreateFileW(sysPath(path).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION info{};
  if (!h || query(h.Get(), &io, &info, sizeof info, FileInternalInformation) < 0) return false;
  index = static_cast<uint64_t>(info.IndexNumber.QuadPart);
  return true;
}

FileIdentity fileIdentity(const std::string& path, std::string& finalPath) {
  finalPath.clear();
  if (path.empty()) return {};
  win::Handle h(CreateFileW(sysPath(path).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return {};
  std::wstring buf(MAX_PATH, L'\0');
  for (int i = 0; i < 2; ++i) {
    const DWORD n = GetFinalPathNameByHandleW(h.Get(), buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) break;
    if (n >= buf.size()) {
      buf.resize(n + 1);
      continue;
    }
    buf.resize(n);
    std::string p = win::fromUtf16(buf);
    if (p.rfind("\\\\?\\UNC\\", 0) == 0) p = "\\\\" + p.substr(8);
    else if (p.rfind("\\\\?\\", 0) == 0) p = p.substr(4);
    finalPath = p;
    break;
  }
  return identityOf(h);
}

win::Error removeIfSame(const std::string& path, const FileIdentity& id) { return removeEntry(path, &id); }

bool sameFile(const std::string& a, const std::string& b) {
  const FileIdentity ia = fileIdentity(a), ib = fileIdentity(b);
  return ia.known && ib.known && ia == ib;
}

namespace {

// Runs op, and again after each pause while it fails with error 5 or 32.
win::Error retryWithPauses(win::Callback<win::Error()> op, std::span<const DWORD> pausesMs) {
  win::Error err = op();
  for (DWORD pause : pausesMs) {
    if (!err || (err.code() != ERROR_ACCESS_DENIED && err.code() != ERROR_SHARING_VIOLATION)) break;
    Sleep(pause);
    err = op();
  }
  return err;
}

}  // namespace

win::Error retryWhileLocked(win::Callback<win::Error()> op) {
  static const DWORD pausesMs[] = {50, 100, 200, 400, 500, 750};
  return retryWithPauses(op, pausesMs);
}

win::Error retryWhileLockedLonger(win::Callback<win::Error()> op) {
  static const DWORD pausesMs[] = {50, 100, 200, 400, 500, 750, 1000, 1000, 1000, 1000, 1000};
  return retryWithPauses(op, pausesMs);
}

win::Error listDir(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::vector<Entry> entries;
  win::Error err = listEntries(path, entries);
  for (const Entry& e : entries) names.push_back(e.name);
  return err;
}

win::Error removeAll(const std::string& path) {
  win::Error first = removeChildren(path);
  if (first && isNotExist(first)) return {};
  win::Error e = removeFolderOnceEmpty(path, !first);
  if (e && !isNotExist(e)) return first ? first : e;
  return first;
}

win::Error entryKind(const std::string& path, EntryKind& kind) {
  kind = EntryKind::missing;
  win::Handle h = openEntry(path, FILE_READ_ATTRIBUTES, shareAll);
  if (!h) {
    win::Error err = win::Error::Last();
    return isNotExist(err) ? win::Error() : err;
  }
  const DWORD attr = attributesOf(h);
  if (attr == INVALID_FILE_ATTRIBUTES) return win::Error::Last();
  // Wine shows a link to a folder only in the listing.
  if (isLink(attr) || isLink(listedAttributes(path))) kind = EntryKind::link;
  else kind = isFolder(attr) ? EntryKind::folder : EntryKind::file;
  return {};
}

win::Error checkRemovable(const std::string& path) {
  win::Handle h = openEntry(path, DELETE | FILE_READ_ATTRIBUTES, shareAll);
  if (h) return {};
  win::Error err = win::Error::Last();
  return isNotExist(err) ? win::Error() : err;
}

}  // namespace setup
