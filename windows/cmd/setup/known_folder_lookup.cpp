#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "known_folders.h"
#include "win/utf16.h"

namespace setup {

namespace {

// A path buffer from the shell, freed with CoTaskMemFree.
struct TaskMemString {
  PWSTR p = nullptr;
  TaskMemString() = default;
  TaskMemString(const TaskMemString&) = delete;
  TaskMemString& operator=(const TaskMemString&) = delete;
  ~TaskMemString() { CoTaskMemFree(p); }
};

}  // namespace

std::string knownFolder(const _GUID& id, unsigned long flags) {
  TaskMemString path;
  if (FAILED(SHGetKnownFolderPath(id, flags, nullptr, &path.p)) || !path.p) return {};
  return win::fromUtf16(path.p);
}

std::string knownFolder(const _GUID& id) { return knownFolder(id, 0); }

}  // namespace setup
