// Putting a file in place even while an old copy of it is in use.
#pragma once
#include <string>
#include <vector>

#include "win/error.h"

namespace setup {

// Writes path.new, moves path aside (sideName), moves path.new onto path and
// tries to delete the side file. Never writes into the existing file.
[[nodiscard]] win::Error replaceFile(const std::string& path, const std::vector<unsigned char>& data);

// path.old, path.old-1 .. path.old-9 (the first that is free or can be
// removed), else path.old-<nanoseconds since 1970>.
std::string sideName(const std::string& path);

// True when both paths name one existing file (same volume and file index).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace setup
