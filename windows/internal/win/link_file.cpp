#include "win/link_file.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "win/format.h"
#include "win/handle.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace win {

namespace {

// A failing Windows call, as the HRESULT that the link writer reports.
Error lastAsHResult(DWORD code = GetLastError()) {
  return code ? Error::HResult(static_cast<int32_t>(HRESULT_FROM_WIN32(code))) : Error::Win(0);
}

// The path for a file call, taken literally ("\\?\"): no blank or dot
// at the end of a name trimmed, no length limit. A relative path stays as
// Windows reads it.
std::wstring literal(std::wstring p) {
  if (p.rfind(L"\\\\?\\", 0) == 0) return p;
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + p;
  if (p.size() > 2 && p[0] == L'\\' && p[1] == L'\\' && p[2] != L'?' && p[2] != L'.')
    return L"\\\\?\\UNC\\" + p.substr(2);
  return p;
}

// Removes the entry at path itself, through a handle on it: a file, a link
// (never what it points at) or an empty folder. Where a handle cannot be on
// the link itself although the folder's listing shows one (Wine opens what
// a link to a folder points at), nothing is removed.
Error removeItself(const std::wstring& path) {
  Handle h = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!h) return Error::Last();
  return RemoveOpenedEntry(h, path);
}

// Writes the bytes to an open file and flushes them to the disk, so that
// the rename that gives them a name of ours never names a file whose data
// a power cut could still take.
DWORD writeAndFlush(HANDLE f, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(f, p, chunk, &put, nullptr)) return GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    p += put;
    size -= put;
  }
#ifndef ROLVA_NO_BARRIERS  // the bench's build without barriers
  auto flush = Fn<BOOL(WINAPI*)(HANDLE)>(procs::FlushFileBuffers);
  if (!flush) return ERROR_CALL_NOT_IMPLEMENTED;
  if (!flush(f)) return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
#endif
  return 0;
}

// Creates the file at path (CREATE_NEW: never an entry that was there) with
// the bytes, flushed; a file it could not fill is removed again. `exists`
// tells that the name was taken.
Error writeNew(const std::wstring& path, const void* data, size_t size, bool& exists) {
  exists = false;
  Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    const DWORD code = GetLastError();
    exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return lastAsHResult(code);
  }
  DWORD code = writeAndFlush(f.Get(), data, size);
  if (!code) {
    if (Error e = f.Close()) code = e.code() ? e.code() : ERROR_WRITE_FAULT;
  }
  if (code) {
    f.Reset();
    (void)removeItself(path);
    return lastAsHResult(code);
  }
  return {};
}

// FileRenameInfoEx and its flags (Windows 10 1709 and later; the flag that
// passes over a read-only file at the name since 1809), named here: the
// headers show them only to builds for those versions.
const auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
enum : DWORD { renameReplaceIfExists = 0x1, renamePosixSemantics = 0x2, renameIgnoreReadOnly = 0x40 };
// FILE_RENAME_INFO with its Flags member, which older headers leave out.
struct RenameInfo {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
static_assert(offsetof(RenameInfo, RootDirectory) == 8 && offsetof(RenameInfo, FileName) == 20);

// What Windows or a file system answers to a rename it does not know.
bool renameNotSupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Renames `from` to `to`, replacing the entry at `to`, a read-only one
// included. Where the file system has them, with POSIX semantics: the name
// changes over at once even while another program (a scanner, the shell)
// holds the old link with delete sharing, so that there is always a link
// at the name. Windows 10 before 1809 does not know the read-only flag:
// there the rename goes without it, and where POSIX semantics are unknown
// too (FAT, network shares, Windows before 10 1709), the ordinary replacing
// move. Returns the Windows error code, 0 on success.
DWORD renameReplacing(const std::wstring& from, const std::wstring& to) {
  {
    Handle h = OpenEntry(from, DELETE | SYNCHRONIZE);
    if (!h) return GetLastError();
    const size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(offsetof(RenameInfo, FileName) + bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameInfo*>(buf.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    memcpy(info->FileName, to.c_str(), bytes + sizeof(wchar_t));
    auto setInfo =
        Fn<BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)>(procs::SetFileInformationByHandle);
    DWORD code = ERROR_CALL_NOT_IMPLEMENTED;
    for (DWORD flags : {renameReplaceIfExists | renamePosixSemantics | renameIgnoreReadOnly,
                        renameReplaceIfExists | renamePosixSemantics}) {
      if (!setInfo) break;
      info->Flags = flags;
      if (setInfo(h.Get(), fileRenameInfoEx, info, static_cast<DWORD>(buf.size()))) return 0;
      code = GetLastError();
      if (!renameNotSupported(code)) return code;
    }
  }
  auto moveFileEx = Fn<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD)>(procs::MoveFileExW);
  if (!moveFileEx) return ERROR_CALL_NOT_IMPLEMENTED;
  if (moveFileEx(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD code = GetLastError();
  return code ? code : ERROR_INVALID_PARAMETER;
}

// The attributes of the entry at path itself (what the listing shows counts
// too: Wine shows a link to a folder only there); INVALID_FILE_ATTRIBUTES
// when nothing is there.
DWORD entryAttributes(const std::wstring& path) {
  DWORD attr = INVALID_FILE_ATTRIBUTES;
  {
    Handle h = OpenEntry(path, FILE_READ_ATTRIBUTES);
    FILE_BASIC_INFO info{};
    if (h && GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info)) attr = info.FileAttributes;
  }
  const DWORD listed = ListedAttributes(path);
  if (listed) attr = attr == INVALID_FILE_ATTRIBUTES ? listed : attr | listed;
  return attr;
}

// The old link, set aside at `aside`, written back at `to` as a new file,
// when neither the new link nor the old one could be renamed there. Only a
// plain file is copied (a link or a second name of another file would
// become a copy of what it leads to); what cannot be written back stays at
// `aside`, a name of the form that the next run's start removes.
void writeBack(const std::wstring& aside, const std::wstring& to) {
  std::vector<unsigned char> bytes;
  {
    Handle f = OpenEntry(aside, GENERIC_READ, FILE_SHARE_READ);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!f || !GetFileInformationByHandle(f.Get(), &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.nFileSizeHigh || info.nFileSizeLow > (1u << 20))
      return;
    bytes.resize(info.nFileSizeLow);
    DWORD got = 0;
    if (!bytes.empty() && (!ReadFile(f.Get(), bytes.data(), info.nFileSizeLow, &got, nullptr) || got != bytes.size()))
      return;
  }
  bool taken = false;
  if (!writeNew(to, bytes.data(), bytes.size(), taken)) (void)removeItself(aside);
}

// Puts the written file `fresh` at path by renaming it there, which
// replaces the entry at path itself: a link or a second name of another
// file loses only that name, and what it leads to keeps its bytes. A rename
// never replaces a folder: a folder (only an empty one goes) or a link to
// one at the name is removed as itself first. A file held by another
// program is waited for a little, as the other moves wait. Where the old
// link still cannot be replaced (in use where renames have no POSIX
// semantics, or read-only where they pass not over that), it is first
// renamed aside under a fresh name of this run and removed once the new one
// is in place; if the new one cannot be put there, the old one goes back,
// renamed or else written anew: at no moment is the name left without a
// link for longer than between two renames.
Error moveIntoPlace(const std::wstring& fresh, const std::wstring& path, bool& existed) {
  const std::wstring from = literal(fresh), to = literal(path);
  const DWORD attr = entryAttributes(to);
  existed = attr != INVALID_FILE_ATTRIBUTES;
  const bool folder = existed && (attr & FILE_ATTRIBUTE_DIRECTORY);
  const bool readOnly = existed && (attr & FILE_ATTRIBUTE_READONLY);
  if (folder) {
    if (Error gone = removeItself(to); gone && gone.code() != ERROR_FILE_NOT_FOUND && gone.code() != ERROR_PATH_NOT_FOUND)
      return lastAsHResult(gone.code());
  }
  static const DWORD pausesMs[] = {50, 100, 200, 400, 500, 750};
  const auto inUse = [](DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED; };
  DWORD code = renameReplacing(from, to);
  for (DWORD pause : pausesMs) {
    // A read-only old link refused here is not waited for: it goes aside.
    if (!inUse(code) || (readOnly && code == ERROR_ACCESS_DENIED)) break;
    Sleep(pause);
    code = renameReplacing(from, to);
  }
  if (code && inUse(code) && existed && !folder) {
    const std::wstring aside = literal(Utf16(LinkTempName(fromUtf16(path))).str());
    if (renameReplacing(to, aside) == 0) {
      code = renameReplacing(from, to);
      if (code == 0) {
        (void)removeItself(aside);
      } else if (renameReplacing(aside, to) != 0) {
        writeBack(aside, to);
      }
    }
  }
  return code ? lastAsHResult(code) : Error();
}

}  // namespace

std::string LinkTempName(const std::string& path) {
  static volatile LONG counter = 0;
  return format("%s.%d-%d.tmp", path, GetCurrentProcessId(), InterlockedIncrement(&counter));
}

Error WriteLinkFile(const std::string& path, const void* data, size_t size, bool& existed) {
  existed = false;
  // A fresh name beside path that nothing has.
  std::wstring fresh;
  Error err;
  for (int tries = 0; tries < 100; ++tries) {
    fresh = literal(Utf16(LinkTempName(path)).str());
    bool taken = false;
    err = writeNew(fresh, data, size, taken);
    if (!taken) break;
  }
  if (err) return err;
  err = moveIntoPlace(fresh, Utf16(path).str(), existed);
  if (err) (void)removeItself(fresh);
  return err;
}

}  // namespace win
