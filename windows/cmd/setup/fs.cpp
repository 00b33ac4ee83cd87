#include "fs.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "win/utf16.h"

namespace setup {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// Length of the volume part: "C:" or "\\server\share".
size_t volumeLen(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) return 2;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\?\ and \\.\ device prefixes count as part of the volume.
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
      size_t rest = 4;
      if (p.size() >= rest + 2 && p[rest + 1] == ':') return rest + 2;
      return rest;
    }
    size_t n = 2;
    while (n < p.size() && !isSep(p[n])) ++n;  // server
    if (n < p.size()) ++n;
    while (n < p.size() && !isSep(p[n])) ++n;  // share
    return n;
  }
  return 0;
}

}  // namespace

std::string cleanPath(const std::string& path) {
  size_t vol = volumeLen(path);
  std::string volume = path.substr(0, vol);
  std::replace(volume.begin(), volume.end(), '/', '\\');
  std::string rest = path.substr(vol);
  bool rooted = !rest.empty() && isSep(rest[0]);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    std::string el = rest.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back("..");
      continue;
    }
    parts.push_back(el);
  }
  std::string out = volume;
  if (rooted) out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '\\';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // A separator already at the end of a is not doubled: "\" and "x" give
  // "\x", never "\\x", which would name a network server.
  return cleanPath(isSep(a.back()) ? a + b : a + "\\" + b);
}

std::string joinPath(const std::string& a, const std::string& b, const std::string& c) {
  return joinPath(joinPath(a, b), c);
}

std::string dirName(const std::string& path) {
  size_t vol = volumeLen(path);
  size_t i = path.size();
  while (i > vol && !isSep(path[i - 1])) --i;
  std::string d = path.substr(0, i);
  return cleanPath(d.empty() ? std::string(".") : d);
}

std::wstring sysPath(const std::string& path) {
  std::wstring w = win::Utf16(path).str();
  if (w.size() >= 248 && w.size() >= 3 && w[1] == L':' && (w[2] == L'\\' || w[2] == L'/')) {
    std::wstring clean = win::Utf16(cleanPath(path)).str();
    return L"\\\\?\\" + clean;
  }
  if (w.size() >= 248 && w.rfind(L"\\\\", 0) == 0 && w.rfind(L"\\\\?\\", 0) != 0 && w.rfind(L"\\\\.\\", 0) != 0) {
    std::wstring clean = win::Utf16(cleanPath(path)).str();
    return L"\\\\?\\UNC\\" + clean.substr(2);
  }
  return w;
}

std::string absPath(const std::string& path) {
  win::Utf16 w(path);
  DWORD n = GetFullPathNameW(w, 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring buf(n, L'\0');
  DWORD m = GetFullPathNameW(w, n, buf.data(), nullptr);
  if (m == 0 || m >= n) return path;
  buf.resize(m);
  return win::fromUtf16(buf);
}

bool matchWildcard(const std::string& pattern, const std::string& name) {
  // Iterative "*" / "?" match over bytes; "?" takes one whole UTF-8 character.
  auto charLen = [](const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
  };
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += charLen(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP;
      starN += charLen(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string getEnv(const std::string& name) {
  win::Utf16 w(name);
  DWORD n = GetEnvironmentVariableW(w, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  DWORD m = GetEnvironmentVariableW(w, buf.data(), n);
  if (m == 0 || m >= n) return {};
  buf.resize(m);
  return win::fromUtf16(buf);
}

std::string tempDir() {
  using GetTempPath2W_t = DWORD(WINAPI*)(DWORD, LPWSTR);
  static auto getTempPath2 = reinterpret_cast<GetTempPath2W_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buf[MAX_PATH + 2];
  DWORD n = getTempPath2 ? getTempPath2(MAX_PATH + 2, buf) : GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return {};
  std::string dir = win::fromUtf16(std::wstring_view(buf, n));
  bool driveRoot = dir.size() == 3 && dir[1] == ':' && dir[2] == '\\';
  if (!driveRoot && !dir.empty() && isSep(dir.back())) dir.pop_back();
  return dir;
}

bool isNotExist(const win::Error& err) {
  uint32_t c = err.code();
  return err && (c == ERROR_FILE_NOT_FOUND || c == ERROR_PATH_NOT_FOUND || c == ERROR_BAD_NETPATH);
}

win::Error statPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(sysPath(path).c_str(), GetFileExInfoStandard, &d)) return win::Error::Last();
  return {};
}

namespace {
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h) CloseHandle(h);
  }
};
}  // namespace

win::Error readFile(const std::string& path, std::vector<unsigned char>& out) {
  out.clear();
  Handle f{CreateFileW(sysPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return win::Error::Last();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.h, &size)) return win::Error::Last();
  out.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < out.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 30)), got = 0;
    if (!ReadFile(f.h, out.data() + done, chunk, &got, nullptr)) {
      out.clear();
      return win::Error::Last();
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return {};
}

win::Error writeFile(const std::string& path, const unsigned char* data, size_t size) {
  std::wstring p = sysPath(path);
  Handle f{CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) {
    // A read-only leftover is made writable and truncated all the same.
    DWORD attr = GetFileAttributesW(p.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_READONLY)) return win::Error::Last();
    SetFileAttributesW(p.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
    f.h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return win::Error::Last();
  }
  size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30)), put = 0;
    if (!WriteFile(f.h, data + done, chunk, &put, nullptr)) return win::Error::Last();
    done += put;
  }
  HANDLE h = f.h;
  f.h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return win::Error::Last();
  return {};
}

win::Error moveFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(sysPath(from).c_str(), sysPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return win::Error::Last();
  return {};
}

win::Error removePath(const std::string& path) {
  std::wstring p = sysPath(path);
  DWORD attr = GetFileAttributesW(p.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return win::Error::Last();
  if (attr & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(p.c_str())) return win::Error::Last();
    return {};
  }
  if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
  if (!DeleteFileW(p.c_str())) return win::Error::Last();
  return {};
}

win::Error listDir(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW fd;
  std::wstring pattern = sysPath(joinPath(path, "*"));
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    win::Error e = win::Error::Last();
    if (e.code() == ERROR_FILE_NOT_FOUND) return {};  // an empty folder
    return e;
  }
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(win::fromUtf16(n));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return {};
}

win::Error removeAll(const std::string& path) {
  std::wstring p = sysPath(path);
  DWORD attr = GetFileAttributesW(p.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    win::Error e = win::Error::Last();
    return isNotExist(e) ? win::Error() : e;
  }
  // A link or junction is removed itself; what it points at is not entered.
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<std::string> names;
    win::Error first = listDir(path, names);
    for (const std::string& n : names) {
      win::Error e = removeAll(joinPath(path, n));
      if (e && !first) first = e;
    }
    win::Error e = removePath(path);
    if (e && !isNotExist(e)) return first ? first : e;
    return {};
  }
  win::Error e = removePath(path);
  if (e && !isNotExist(e)) return e;
  return {};
}

win::Error mkdirAll(const std::string& path) {
  std::wstring p = sysPath(path);
  DWORD attr = GetFileAttributesW(p.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return {};
    return win::Error::Win(ERROR_DIRECTORY);  // a file stands there
  }
  std::string parent = dirName(path);
  if (!parent.empty() && parent != path && parent != "." && cleanPath(parent) != cleanPath(path)) {
    win::Error e = mkdirAll(parent);
    if (e) return e;
  }
  if (!CreateDirectoryW(p.c_str(), nullptr)) {
    win::Error e = win::Error::Last();
    attr = GetFileAttributesW(p.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return e;
  }
  return {};
}

}  // namespace setup
