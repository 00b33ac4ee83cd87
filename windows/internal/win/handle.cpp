#include "win/handle.h"

#include <windows.h>

#include "win/procs.h"

namespace win {

void Handle::Reset(void* h) {
  void* old = std::exchange(h_, h);
  if (Valid(old)) CloseHandle(old);
}

Error Handle::Close() {
  void* h = Release();
  if (Valid(h) && !CloseHandle(h)) return Error::Last();
  return {};
}

FindHandle::~FindHandle() {
  if (Handle::Valid(h_)) FindClose(h_);
}

namespace {

// FileDispositionInfoEx and its flags (Windows 10 1809 and later), named
// here: the headers show them only to builds for that version.
const auto fileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
  DWORD Flags;
};
enum : DWORD { dispositionDelete = 0x1, dispositionPosix = 0x2, dispositionIgnoreReadOnly = 0x10 };

// What a file system or Windows answers to a disposition it does not know.
bool notSupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

using SetInfoFn = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// SetFileInformationByHandle through the procedure table.
bool setInfo(void* h, FILE_INFO_BY_HANDLE_CLASS cls, void* info, DWORD size) {
  auto set = Fn<SetInfoFn>(procs::SetFileInformationByHandle);
  if (!set) return false;
  return set(h, cls, info, size) != FALSE;
}

// Whether a refused disposition may be tried the next way: the way is not
// known here, or the file is read-only and this way does not pass over that.
bool tryNext(DWORD code, bool readOnly) {
  return notSupported(code) || (readOnly && code == ERROR_ACCESS_DENIED);
}

}  // namespace

Error MarkForDeletion(void* h) {
  DispositionEx posix{dispositionDelete | dispositionPosix | dispositionIgnoreReadOnly};
  if (setInfo(h, fileDispositionInfoEx, &posix, sizeof posix)) return {};
  DWORD code = GetLastError();
  FILE_BASIC_INFO basic{};
  const DWORD attr =
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ? basic.FileAttributes : 0;
  const bool readOnly = attr & FILE_ATTRIBUTE_READONLY;
  if (!tryNext(code, readOnly)) return Error::Win(code);
  // Windows 10 from 1607 to 1803 knows POSIX semantics but not the flag
  // that passes over the read-only attribute.
  if (notSupported(code) && !readOnly) {
    DispositionEx plain{dispositionDelete | dispositionPosix};
    if (setInfo(h, fileDispositionInfoEx, &plain, sizeof plain)) return {};
    code = GetLastError();
    if (!tryNext(code, readOnly)) return Error::Win(code);
  }
  // The classic way. A read-only file is made writable first, through a
  // second handle on the same file that may write its attributes (the first
  // asks only for what a delete needs, which some shares and filters
  // require).
  Handle writer;
  if (readOnly) {
    using ReOpenFn = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);
    auto reopen = Fn<ReOpenFn>(procs::ReOpenFile);
    writer.Reset(reopen ? reopen(h, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT)
                        : nullptr);
    if (!writer) return reopen ? Error::Last() : Error::Win(code);
  }
  const auto giveBackAttributes = [&] {
    FILE_BASIC_INFO back{};
    back.FileAttributes = attr;
    setInfo(writer.Get(), FileBasicInfo, &back, sizeof back);
  };
  if (readOnly) {
    FILE_BASIC_INFO writable{};  // times left as they are
    writable.FileAttributes = (attr & ~FILE_ATTRIBUTE_READONLY) ? (attr & ~FILE_ATTRIBUTE_READONLY)
                                                               : FILE_ATTRIBUTE_NORMAL;
    setInfo(writer.Get(), FileBasicInfo, &writable, sizeof writable);
  }
  FILE_DISPOSITION_INFO classic{TRUE};
  if (setInfo(h, FileDispositionInfo, &classic, sizeof classic)) {
    // The attributes belong to the file, not to the name: a file that keeps
    // another name (a user's hard link) stays read-only under it.
    BY_HANDLE_FILE_INFORMATION info;
    if (readOnly && GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1) giveBackAttributes();
    return {};
  }
  Error err = Error::Last();
  if (readOnly) giveBackAttributes();
  return err;
}

static_assert(FILE_SHARE_READ + FILE_SHARE_WRITE + FILE_SHARE_DELETE == 7, "OpenEntry's default sharing");

Handle OpenEntry(const std::wstring& path, unsigned long access, unsigned long share) {
  return Handle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

unsigned long ListedAttributes(const std::wstring& path) {
  WIN32_FIND_DATAW fd;
  FindHandle h(FindFirstFileExW(path.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  return h ? fd.dwFileAttributes : 0;
}

Error LinkSeenOnlyByListing(const Handle& h, const std::wstring& path) {
  FILE_BASIC_INFO info{};
  const bool onLink = GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info) &&
                      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!onLink && (ListedAttributes(path) & FILE_ATTRIBUTE_REPARSE_POINT)) return Error::Win(ERROR_NOT_A_REPARSE_POINT);
  return {};
}

Error RemoveOpenedEntry(Handle& h, const std::wstring& path) {
  if (Error err = LinkSeenOnlyByListing(h, path)) return err;
  if (Error err = MarkForDeletion(h.Get())) return err;
  return h.Close();
}

bool Threads::Start(Proc proc, void* arg, size_t stackReserve) {
  auto create = Fn<decltype(&::CreateThread)>(procs::CreateThread);
  if (!create || started_ == std::size(threads_)) return false;
  HANDLE h = create(nullptr, stackReserve, proc, arg, stackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (!h) return false;
  threads_[started_++] = h;
  return true;
}

void Threads::Join() {
  if (started_) WaitForMultipleObjects(started_, threads_, TRUE, INFINITE);
  for (DWORD i = 0; i < started_; ++i) CloseHandle(threads_[i]);
  started_ = 0;
}

}  // namespace win
