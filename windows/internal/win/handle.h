// One owner for a Windows kernel handle (file, folder, process, search),
// and threads started side by side.
#pragma once
#include <cstddef>
#include <string>
#include <utility>

#include "win/error.h"

namespace win {

// Move-only; closes what it holds when it goes. Both "no handle" values of
// Windows (null and INVALID_HANDLE_VALUE) count as empty. `void*` is HANDLE.
class Handle {
 public:
  Handle() = default;
  explicit Handle(void* h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.Release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  void* Get() const { return h_; }
  explicit operator bool() const { return Valid(h_); }
  // Gives the handle up without closing it.
  void* Release() { return std::exchange(h_, nullptr); }
  void Reset(void* h = nullptr);
  // Closes now and reports a failing CloseHandle (a write may fail only
  // there); empty is no error.
  [[nodiscard]] Error Close();

  static bool Valid(void* h) { return h != nullptr && h != reinterpret_cast<void*>(-1); }

 private:
  void* h_ = nullptr;
};

// A search handle of FindFirstFileExW, closed with FindClose.
class FindHandle {
 public:
  FindHandle() = default;
  explicit FindHandle(void* h) : h_(h) {}
  FindHandle(FindHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  FindHandle& operator=(FindHandle&&) = delete;
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle();

  void* Get() const { return h_; }
  explicit operator bool() const { return Handle::Valid(h_); }

 private:
  void* h_ = nullptr;
};

// Marks the entry that h is open on (with DELETE and FILE_READ_ATTRIBUTES:
// what a delete needs, and all that some shares and filters grant) for
// deletion when h is closed: a file, a link itself, or an empty folder.
// Where the file system has them, with POSIX semantics: the name goes as h
// is closed even while another program (a scanner) holds the file with
// delete sharing, so that its folder can go and the name be used again at
// once; a read-only file goes as it is (Windows 10 1809 and later; from 1607
// to 1803 POSIX semantics without that, for a file that is not read-only).
// Where it has not (FAT, network shares, Windows before 10 1607, Wine), the
// classic disposition: a read-only file is made writable first, through a
// second handle on the same file opened for its attributes (ReOpenFile), and
// given its attributes back when it cannot go; a file held elsewhere keeps
// its name until the last handle on it is closed.
[[nodiscard]] Error MarkForDeletion(void* h);

// The entry at path itself (a file, a folder, or a link, never what a link
// leads to), with the given access; shared for reading, writing and
// deleting unless `share` says less. path is used as given: a "\\?\" path
// for literal names.
Handle OpenEntry(const std::wstring& path, unsigned long access, unsigned long share = 7);
// The attributes the folder's listing gives for the entry at path itself; 0
// when it cannot be listed. (Wine shows a link to a folder only there: a
// handle on it reports the folder behind it.)
unsigned long ListedAttributes(const std::wstring& path);
// ERROR_NOT_A_REPARSE_POINT when the listing shows a link at path but h,
// opened there, is not on a link (Wine opens, deletes and renames what a link
// points at; or the entry changed meanwhile): an operation through h or the
// name would reach what the link leads to, so none may be made.
[[nodiscard]] Error LinkSeenOnlyByListing(const Handle& h, const std::wstring& path);
// Removes the entry that h, from OpenEntry(path) with DELETE and
// FILE_READ_ATTRIBUTES, is open on: refused as
// LinkSeenOnlyByListing says, else marked (MarkForDeletion) and h closed.
[[nodiscard]] Error RemoveOpenedEntry(Handle& h, const std::wstring& path);

// Threads started side by side and waited for together, at most 64 (what
// one wait takes). Work whose thread cannot be started is the caller's to do
// on its own thread.
class Threads {
 public:
  using Proc = unsigned long(__stdcall*)(void*);  // a LPTHREAD_START_ROUTINE
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() { Join(); }

  // Runs proc(arg) on a thread of its own, with stackReserve bytes of stack
  // reserved (0: the image's default); false when none can be started.
  bool Start(Proc proc, void* arg, size_t stackReserve = 0);
  // Waits until every started thread has ended.
  void Join();

 private:
  void* threads_[64];
  unsigned long started_ = 0;
};

}  // namespace win
