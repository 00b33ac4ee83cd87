// Putting a file in place even while an old copy of it is in use.
#pragma once
#include <string>
#include <vector>

#include "win/callback.h"
#include "win/error.h"

namespace setup {

// Writes path.new fresh (writeFreshFile), moves path aside (sideName), moves
// path.new onto path and tries to delete the side file. Never writes into the
// existing file. When the last move fails the old file goes back, unless
// something else took its place meanwhile: then it stays at its side name,
// and the error says so.
[[nodiscard]] win::Error replaceFile(const std::string& path, const std::vector<unsigned char>& data);
// The same, with fill writing the content through the open HANDLE of
// path.new (opened with GENERIC_WRITE).
[[nodiscard]] win::Error replaceFile(const std::string& path, win::Callback<win::Error(void* file)> fill);

// replaceFile in its two halves, so that the new content is whole before
// anything under path changes. The first writes path.new fresh through fill
// (a partial file is removed on failure); path is untouched.
[[nodiscard]] win::Error prepareReplacement(const std::string& path, win::Callback<win::Error(void* file)> fill);
// The second: the moves. path aside to its side name, path.new onto path,
// the old file back when that fails, then the side file removed. Each move
// waits out a scanner's lock for about seven seconds (retryWhileLockedLonger).
[[nodiscard]] win::Error commitReplacement(const std::string& path);
// Removes the path.new of a replacement that is given up.
void abandonReplacement(const std::string& path);

// path.old, path.old-1 .. path.old-9 (the first that is free or can be
// removed), else path.old-<nanoseconds since 1970>.
std::string sideName(const std::string& path);
// path.old-<nanoseconds since 1970>: a side name unique to the run that
// takes it, which no later run writes.
std::string uniqueSideName(const std::string& path);
// True for the names sideName gives the file base: base + ".old" or base +
// ".old-" and decimal digits (not a user's "Rolva.exe.old notes.txt").
bool isSideName(const std::string& name, const std::string& base);

// True when both paths name one existing file (same volume and file index).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace setup
