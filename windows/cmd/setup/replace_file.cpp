#include <windows.h>

#include <algorithm>

#include "replace_file.h"
#include "fs.h"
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

bool isSideName(const std::string& name, const std::string& base) {
  const std::string old = base + ".old";
  if (name.compare(0, old.size(), old) != 0) return false;
  if (name.size() == old.size()) return true;
  if (name[old.size()] != '-' || name.size() == old.size() + 1) return false;
  return std::all_of(name.begin() + old.size() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

win::Error replaceFile(const std::string& path, const std::vector<unsigned char>& data) {
  return replaceFile(path, [&](void* file) { return writeAll(file, data.data(), data.size()); });
}

win::Error replaceFile(const std::string& path, win::Callback<win::Error(void* file)> fill) {
  if (win::Error err = prepareReplacement(path, fill)) return err;
  return commitReplacement(path);
}

win::Error prepareReplacement(const std::string& path, win::Callback<win::Error(void* file)> fill) {
  return writeFreshFile(path + ".new", fill);
}

void abandonReplacement(const std::string& path) { (void)removePath(path + ".new"); }

win::Error commitReplacement(const std::string& path) {
  const std::string fresh = path + ".new";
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
      return win::Error::Wrap(
          win::format("%s (прежний файл оставлен как %s: %s)", err.text(), side, kept.text()), err);
    }
    return err;
  }
  if (old.known) (void)removeIfSame(side, old);  // fails while the old copy runs; it stays then
  return {};
}

bool sameFile(const std::string& a, const std::string& b) {
  const FileIdentity ia = fileIdentity(a), ib = fileIdentity(b);
  return ia.known && ib.known && ia == ib;
}

}  // namespace setup
