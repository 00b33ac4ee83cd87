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

}  // namespace

Error MarkForDeletion(void* h) {
  DispositionEx posix{dispositionDelete | dispositionPosix | dispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(h, fileDispositionInfoEx, &posix, sizeof posix)) return {};
  const DWORD code = GetLastError();
  FILE_BASIC_INFO basic{};
  const DWORD attr =
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ? basic.FileAttributes : 0;
  const bool readOnly = attr & FILE_ATTRIBUTE_READONLY;
  const auto giveBackAttributes = [&] {
    FILE_BASIC_INFO back{};
    back.FileAttributes = attr;
    SetFileInformationByHandle(h, FileBasicInfo, &back, sizeof back);
  };
  // A Windows that knows POSIX semantics but not the read-only flag refuses
  // a read-only file (access denied): the classic way makes it writable.
  if (!notSupported(code) && !(readOnly && code == ERROR_ACCESS_DENIED)) return Error::Win(code);
  if (readOnly) {
    FILE_BASIC_INFO writable{};  // times left as they are
    writable.FileAttributes = (attr & ~FILE_ATTRIBUTE_READONLY) ? (attr & ~FILE_ATTRIBUTE_READONLY)
                                                               : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable);
  }
  FILE_DISPOSITION_INFO classic{TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) {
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
