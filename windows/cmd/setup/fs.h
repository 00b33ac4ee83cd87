// Paths and file operations. Paths are UTF-8 text with Windows separators.
#pragma once
#include <string>
#include <vector>

#include "win/error.h"

namespace setup {

// Lexical path helpers.
std::string cleanPath(const std::string& path);  // no "." / ".." parts, no doubled separators
std::string joinPath(const std::string& a, const std::string& b);  // empty parts left out, then cleaned
std::string joinPath(const std::string& a, const std::string& b, const std::string& c);
std::string dirName(const std::string& path);  // the folder that holds path
std::string absPath(const std::string& path);  // GetFullPathNameW; path itself on failure
bool matchWildcard(const std::string& pattern, const std::string& name);  // "*" and "?", case-sensitive

// UTF-16 for a file call: absolute paths that are too long for the classic
// limit get the "\\?\" prefix.
std::wstring sysPath(const std::string& path);

std::string getEnv(const std::string& name);  // empty when unset
std::string tempDir();                        // no trailing backslash unless a drive root

// File operations; a missing path is reported with its Windows code
// (2, 3 or 53), which isNotExist recognises.
bool isNotExist(const win::Error& err);
[[nodiscard]] win::Error statPath(const std::string& path);
[[nodiscard]] win::Error readFile(const std::string& path, std::vector<unsigned char>& out);
[[nodiscard]] win::Error writeFile(const std::string& path, const unsigned char* data, size_t size);
[[nodiscard]] win::Error moveFile(const std::string& from, const std::string& to);  // replaces `to`
[[nodiscard]] win::Error removePath(const std::string& path);  // a file, or an empty folder
[[nodiscard]] win::Error removeAll(const std::string& path);   // a whole tree; missing is success
[[nodiscard]] win::Error mkdirAll(const std::string& path);
[[nodiscard]] win::Error listDir(const std::string& path, std::vector<std::string>& names);

}  // namespace setup
