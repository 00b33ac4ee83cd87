#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "known_folders.h"
#include "win/procs.h"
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

win::Error knownFolderPath(const _GUID& id, unsigned long flags, std::string& out) {
  out.clear();
  using Lookup = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  const auto lookup = win::Fn<Lookup>(win::procs::SHGetKnownFolderPath);
  if (!lookup) return win::Error::Win(ERROR_PROC_NOT_FOUND);
  TaskMemString path;
  const HRESULT hr = lookup(id, flags, nullptr, &path.p);
  if (FAILED(hr)) return win::Error::HResult(hr);
  if (!path.p || !*path.p) return win::Error::Win(ERROR_PATH_NOT_FOUND);
  out = win::fromUtf16(path.p);
  return {};
}

std::string knownFolder(const _GUID& id, unsigned long flags) {
  std::string path;
  (void)knownFolderPath(id, flags, path);
  return path;
}

std::string knownFolder(const _GUID& id) { return knownFolder(id, 0); }

}  // namespace setup
