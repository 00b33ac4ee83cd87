#include "options.h"

#include <windows.h>

#include "constants.h"
#include "win/utf16.h"

namespace setup {

namespace {

bool isSpace(wchar_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::wstring trim(std::wstring s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::wstring lower(const std::wstring& s) {
  if (s.empty()) return s;
  std::wstring out(s.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, s.data(), static_cast<int>(s.size()),
                        out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
  if (n <= 0) return s;
  out.resize(n);
  return out;
}

}  // namespace

std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') start = 2;
  size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
  std::string b = path.substr(start);
  return b;
}

bool equalFold(const std::string& a, const std::string& b) {
  win::Utf16 wa(a), wb(b);
  return CompareStringOrdinal(wa, static_cast<int>(wa.size()), wb, static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

options parseArgs(const std::vector<std::string>& args, const std::string& exePath) {
  options o;
  o.uninstall = equalFold(baseName(exePath), std::string(uninstallerName));
  for (const std::string& arg : args) {
    std::wstring a = trim(win::Utf16(arg).str());
    size_t p = a.find_first_not_of(L"/-");
    a = p == std::wstring::npos ? std::wstring() : a.substr(p);
    std::wstring key = a, value;
    if (size_t eq = a.find(L'='); eq != std::wstring::npos) {
      key = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    key = lower(key);
    if (key == L"s" || key == L"q" || key == L"silent" || key == L"quiet") {
      o.silent = true;
    } else if (key == L"uninstall") {
      o.uninstall = true;
    } else if (key == L"nodesktop") {
      o.noDesktop = true;
    } else if (key == L"run") {
      o.run = true;
    } else if (key == L"purge") {
      o.purge = true;
    } else if (key == L"d" || key == L"dir") {
      size_t b = value.find_first_not_of(L'"');
      if (b == std::wstring::npos) {
        value.clear();
      } else {
        value = value.substr(b, value.find_last_not_of(L'"') - b + 1);
      }
      o.dir = win::fromUtf16(value);
    }
  }
  return o;
}

}  // namespace setup
