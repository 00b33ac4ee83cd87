#include <windows.h>

#include "replace_file.h"
#include "fs.h"
#include "win/format.h"
#include "win/handle.h"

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

bool fileId(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  if (path.empty()) return false;
  win::Handle f(CreateFileW(sysPath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f) return false;
  return GetFileInformationByHandle(f.Get(), &info) != 0;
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

win::Error replaceFile(const std::string& path, const std::vector<unsigned char>& data) {
  return replaceFile(path, [&](void* file) { return writeAll(file, data.data(), data.size()); });
}

win::Error replaceFile(const std::string& path, const std::function<win::Error(void* file)>& fill) {
  const std::string fresh = path + ".new";
  if (win::Error err = writeFreshFile(fresh, fill)) return err;

  std::string side;
  FileIdentity old;
  if (!statPath(path)) {
    // What is moved aside is removed at the end only while the side name
    // still holds it: another setup running at the same time may have
    // taken that name for a file of its own meanwhile.
    if (identityOf(path, old)) old = {};
    side = sideName(path);
    if (win::Error err = moveFile(path, side)) {
      (void)removePath(fresh);
      return err;
    }
  }
  win::Error err = moveFile(fresh, path);
  if (side.empty()) return err;
  if (err) {
    // The new file could not take its place: the old one goes back, so that
    // the program stays runnable, but never over a file that another setup
    // has put in place meanwhile. Should that fail, the side file is kept
    // and the error names it.
    if (win::Error kept = moveFileNoReplace(side, path)) {
      return win::Error::Wrap(
          win::format("%s (прежний файл оставлен как %s: %s)", err.text(), side, kept.text()), err);
    }
    return err;
  }
  if (old.volume || old.index) (void)removeIfSame(side, old);  // fails while the old copy runs; it stays then
  return {};
}

bool sameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  bool okA = fileId(a, ia);
  bool okB = fileId(b, ib);
  if (!okA || !okB) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace setup
