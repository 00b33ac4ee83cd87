#include "path.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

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

std::string dirName(const std::string& path) {
  // Cleaned first, so that separators at the end name the same folder.
  const std::string c = cleanPath(path);
  const size_t vol = volumeLen(c);
  size_t i = c.size();
  while (i > vol && !isSep(c[i - 1])) --i;
  if (i == 0) return ".";
  return cleanPath(c.substr(0, i));
}

bool isFullyQualified(const std::string& path) {
  if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("//?/", 0) == 0) {
    const std::string rest = path.substr(4);
    if (rest.size() >= 4 && (rest.compare(0, 4, "UNC\\") == 0 || rest.compare(0, 4, "UNC/") == 0))
      return isFullyQualified("\\\\" + rest.substr(4));
    return isFullyQualified(rest);
  }
  if (path.size() >= 3 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) && isSep(path[2]))
    return true;
  // \\server\share, neither part empty; "\\.\" names a device, not a share.
  if (path.size() < 5 || !isSep(path[0]) || !isSep(path[1]) || isSep(path[2])) return false;
  if (path[2] == '.' && (path.size() == 3 || isSep(path[3]))) return false;
  size_t server = 2;
  while (server < path.size() && !isSep(path[server])) ++server;
  return server + 1 < path.size() && !isSep(path[server + 1]);
}

std::string fullPath(const std::string& path) {
  if (path.empty()) return path;
  if (path.rfind("\\\\?\\", 0) == 0) return path;
  // A network path without its share cannot be completed.
  if (isFullyQualified(path) || (path.size() >= 2 && isSep(path[0]) && isSep(path[1]))) return cleanPath(path);
  // Only the part that the current folder decides goes through
  // GetFullPathNameW ("." of the current folder, "C:" of that drive, "\\"
  // of the current drive); the rest is appended as written, since that call
  // would also trim the blanks and dots at the end of a name.
  std::string base = ".", rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    base = path.substr(0, 2);
    rest = path.substr(2);
  } else if (isSep(path[0])) {
    base = "\\";
    rest = path.substr(1);
  }
  std::string root = absPath(base);
  if (!isFullyQualified(root)) return cleanPath(path);
  return joinPath(root, rest);
}

std::wstring sysPath(const std::string& path) {
  const std::string full = fullPath(path);
  if (full.empty() || full.rfind("\\\\?\\", 0) == 0) return win::Utf16(full).str();
  if (!isFullyQualified(full)) return win::Utf16(full).str();
  std::wstring w = win::Utf16(full).str();
  if (w[1] == L':') return L"\\\\?\\" + w;
  return L"\\\\?\\UNC\\" + w.substr(2);
}

std::string absPath(const std::string& path) {
  win::Utf16 w(path);
  DWORD n = GetFullPathNameW(w, 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring buf(n, L'\0');
  DWORD m = GetFullPathNameW(w, n, buf.data(), nullptr);
  if (m == 0 || m >= n) return path;
  buf.resize(m);
  return cleanPath(win::fromUtf16(buf));  // no separator left at the end
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hasName(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') start = 2;
  size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
  return path.substr(start);
}

}  // namespace setup
