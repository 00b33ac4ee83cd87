#include <windows.h>

#include <algorithm>

#include "replace_file.h"
#include "fs.h"
#include "path.h"
#include "win/handle.h"
#include "win/procs.h"
#include "win/format.h"

namespace setup {

namespace {

int64_t nowNanos() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  const uint64_t unixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns units since 1601
  return static_cast<int64_t>((t.QuadPart - unixEpoch) * 100);
}

}  // namespace

std::string sideName(const std::string& path) {
  for (int i = 0; i < 10; ++i) {
    std::string candidate = i == 0 ? path + ".old" : win::format("%s.old-%d", path, i);
    win::Error err = removePath(candidate);
    if (!err || isNotExist(err)) return candidate;
  }
  return win::format("%s.old-%d", path, nowNanos());
}

std::string uniqueSideName(const std::string& path) { return win::format("%s.old-%d", path, nowNanos()); }

bool isUniqueSideName(const std::string& name, const std::string& base) {
  const std::string head = base + ".old-";
  // Nanoseconds since 1970: 16 digits or more on any clock past its twelfth day.
  if (name.size() < head.size() + 16 || name.compare(0, head.size(), head) != 0 || name[head.size()] == '0')
    return false;
  return allDigits(std::string_view(name).substr(head.size()));
}

bool isSideName(const std::string& name, const std::string& base) {
  const std::string old = base + ".old";
  if (name == old) return true;
  if (name.size() == old.size() + 2 && name.compare(0, old.size(), old) == 0 && name[old.size()] == '-' &&
      name.back() >= '1' && name.back() <= '9')
    return true;
  return isUniqueSideName(name, base);
}

win::Error prepareReplacement(const std::string& path, win::Callback<win::Error(void* file)> fill) {
  return writeFreshFile(path + ".new", [&](void* file) {
    if (win::Error err = fill(file)) return err;
    // The new data is on the disk before a rename gives it the name: after a
    // power cut the name holds the old file or the new one, never zeros.
#ifndef ROLVA_NO_BARRIERS  // the bench's build without barriers
    if (!FlushFileBuffers(file)) return win::Error::Last();
#endif
    return win::Error();
  });
}

void abandonReplacement(const std::string& path) { (void)removePath(path + ".new"); }

namespace {

bool isLocked(const win::Error& err) {
  return err.code() == ERROR_ACCESS_DENIED || err.code() == ERROR_SHARING_VIOLATION;
}

// Whether the old file at path can give up its name in the rename that puts
// the new one there: a plain file (not a link, a folder or a read-only file,
// which a rename does not replace) that no copy of the program runs from
// and nothing holds without write or delete sharing. Opening it for writing
// tells: Windows lets no one write a running program's file, and a running
// program's file keeps its names until it ends. Nothing is written. Its
// identity goes to old.
bool replaceableInOneRename(const std::string& path, FileIdentity& old) {
  const std::wstring name = sysPath(path);
  win::Handle h = win::OpenEntry(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_DATA);
  if (!h || win::LinkSeenOnlyByListing(h, name)) return false;
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info)) return false;
  const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  if (info.FileAttributes & notPlain) return false;
  return !identityOf(path, old);
}

// Gives the old file at path the side name as a second name (a hard link)
// and checks that it is that file. False, with nothing left at side, where
// the file system has no hard links (FAT, some shares) or the link cannot be
// made or leads elsewhere.
bool secondName(const std::string& path, const std::string& side, const FileIdentity& old) {
  auto link = win::Fn<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES)>(win::procs::CreateHardLinkW);
  if (!link || !link(sysPath(side).c_str(), sysPath(path).c_str(), nullptr)) return false;
  FileIdentity linked;
  if (!identityOf(side, linked) && linked == old) return true;
  (void)removePath(side);  // another file took the name meanwhile: only this name of it goes
  return false;
}

// The old file moved aside, the new one moved into place, the old one back
// when that fails: the name is missing between the two moves.
win::Error moveAsideAndReplace(const std::string& path, const std::string& fresh, ReplacedFile* keep) {
  std::string side;
  FileIdentity old;
  if (!statPath(path)) {
    // What is moved aside is removed at the end only while the side name
    // still holds it: another setup running at the same time may have
    // taken that name for a file of its own meanwhile.
    if (identityOf(path, old)) old = {};
    side = sideName(path);
    if (win::Error err = retryWhileLockedLonger([&] { return moveFile(path, side); })) {
      (void)removePath(fresh);
      return err;
    }
  }
  // A scanner may still hold the fresh file without delete sharing.
  win::Error err = retryWhileLockedLonger([&] { return moveFile(fresh, path); });
  if (side.empty()) return err;
  if (err) {
    // The new file could not take its place: the old one goes back, so that
    // the program stays runnable, but never over a file that another setup
    // has put in place meanwhile. Should that fail, the side file is kept
    // and the error names it.
    if (win::Error kept = retryWhileLockedLonger([&] { return moveFileNoReplace(side, path); })) {
      return win::Errorf("%w (прежний файл оставлен как %s: %v)", err, side, kept);
    }
    return err;
  }
  if (keep) {
    keep->side = side;
    keep->old = old;
  } else if (old.known) {
    (void)removeIfSame(side, old);  // fails while the old copy runs; it stays then
  }
  return {};
}

win::Error commitInPlace(const std::string& path, ReplacedFile* keep) {
  const std::string fresh = path + ".new";
  // The old file keeps its name until the new one takes it in one rename,
  // so that the name leads to a whole program, old or new, at every moment
  // (a link clicked meanwhile starts one of them). The side name, given to
  // the old file first as a second name, keeps it for the moment after.
  FileIdentity old;
  if (!statPath(path) && replaceableInOneRename(path, old)) {
    const std::string side = sideName(path);
    if (secondName(path, side, old)) {
      win::Error err = moveFile(fresh, path);
      // A scanner that holds the fresh file is waited for here; should it
      // hold it longer, the old file keeps the name, as it does after any
      // failure of this rename, and only its second name goes again.
      if (isLocked(err) && isLocked(checkRemovable(fresh)))
        err = retryWhileLockedLonger([&] { return moveFile(fresh, path); });
      const bool freshHeld = err && isLocked(checkRemovable(fresh));
      if (!err && keep) {
        keep->side = side;
        keep->old = old;
        return {};
      }
      (void)removeIfSame(side, old);  // fails while a copy started meanwhile runs; it stays then
      if (!err || freshHeld) return err;
      // Anything else is left to the moves below: a rename over the old file
      // is refused while something holds it open even with delete sharing,
      // or runs it since the look above, where a move aside is not.
    }
  }
  return moveAsideAndReplace(path, fresh, keep);
}

}  // namespace

win::Error commitReplacement(const std::string& path) { return commitInPlace(path, nullptr); }

win::Error commitReplacement(const std::string& path, ReplacedFile& kept) {
  // Only a replacement that took place has anything to undo.
  kept = {};
  ReplacedFile done{path, {}, {}};
  if (win::Error err = commitInPlace(path, &done)) return err;
  kept = done;
  return {};
}

void dropReplaced(ReplacedFile& kept) {
  if (!kept.side.empty() && kept.old.known) (void)removeIfSame(kept.side, kept.old);
  kept.side.clear();
}

win::Error undoReplacement(ReplacedFile& kept) {
  if (kept.path.empty()) return {};
  win::Error err = kept.side.empty() ? removePath(kept.path) : moveFile(kept.side, kept.path);
  if (err && isNotExist(err) && kept.side.empty()) err = {};
  if (!err) kept = {};
  return err;
}

}  // namespace setup
