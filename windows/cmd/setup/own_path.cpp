#include "own_path.h"

#include <windows.h>

#include "win/utf16.h"

namespace setup {

std::string longPathName(const std::string& path) {
  if (path.empty()) return path;
  const win::Utf16 w(path);
  std::wstring buf(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    const DWORD n = GetLongPathNameW(w, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return path;
    if (n < buf.size()) return win::fromUtf16(std::wstring_view(buf.data(), n));
    buf.resize(n);  // n is the size needed, its terminator included
  }
  return path;
}

std::string ownPath() {
  std::wstring buf(1024, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return longPathName(win::fromUtf16(std::wstring_view(buf.data(), n)));
    buf.resize(buf.size() + 1024);  // the path filled the buffer: it may be cut
  }
}

}  // namespace setup
