// The text of paths: UTF-8 with Windows separators. Nothing here touches the
// file system; absPath and fullPath ask Windows only for the current folder.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace setup {

std::string cleanPath(const std::string& path);  // no "." / ".." parts, no doubled separators
std::string joinPath(const std::string& a, const std::string& b);  // empty parts left out, then cleaned
inline std::string joinPath(const std::string& a, const std::string& b, const std::string& c) {
  return joinPath(joinPath(a, b), c);
}
// Each accepts folders that end in one or more separators.
std::string dirName(const std::string& path);  // the folder that holds path
// The last element of a path: after the last "\" or "/" and after a drive
// prefix such as "C:"; "." for an empty path.
std::string baseName(const std::string& path);
std::string absPath(const std::string& path);  // GetFullPathNameW, cleaned; path itself on failure
// "X:\..." or "\\server\share\..." (also behind "\\?\"): a path that the
// current folder or drive does not decide.
bool isFullyQualified(const std::string& path);
// The path made absolute and cleaned, its names kept literally: only the
// part that the current folder decides is resolved (never trimmed).
std::string fullPath(const std::string& path);
bool matchWildcard(const std::string& pattern, const std::string& name);  // "*" and "?", case-sensitive
// Whether names holds name exactly (case and all), as a listing gives it.
bool hasName(const std::vector<std::string>& names, const std::string& name);
// Whether text is one or more ASCII digits: the numbered parts of our own
// file names.
bool allDigits(std::string_view text);

// UTF-16 for a file call: the full path (fullPath) behind "\\?\" (or
// "\\?\UNC\"), so that Windows takes every name literally, long or short,
// blanks and dots at the end included.
std::wstring sysPath(const std::string& path);

}  // namespace setup
