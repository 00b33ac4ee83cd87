// Putting a file in place even while an old copy of it is in use.
#pragma once
#include <string>
#include <vector>

#include "fs.h"
#include "win/callback.h"
#include "win/error.h"

namespace setup {

// Writes path.new fresh (writeFreshFile) and puts it at path
// (commitReplacement). Never writes into the existing file.
// Inline below: the flows prepare and commit apart, so the setup's image
// leaves these out.
[[nodiscard]] inline win::Error replaceFile(const std::string& path, const std::vector<unsigned char>& data);
// The same, with fill writing the content through the open HANDLE of
// path.new (opened with GENERIC_WRITE).
[[nodiscard]] inline win::Error replaceFile(const std::string& path, win::Callback<win::Error(void* file)> fill);

// replaceFile in its two halves, so that the new content is whole before
// anything under path changes. The first writes path.new fresh through fill
// (a partial file is removed on failure); path is untouched.
[[nodiscard]] win::Error prepareReplacement(const std::string& path, win::Callback<win::Error(void* file)> fill);
// The second: the moves, so that path holds a whole file, old or new, at
// every moment where the file system allows. The old file is given its side
// name (sideName) as a second name (a hard link), path.new is renamed over
// path in one step, and the side name goes. Where that cannot be done (no
// hard links, a link, folder or read-only file at path, a copy of the old
// program running, the rename refused for anything but a scanner holding
// path.new), the old file is moved aside to its side name and path.new onto
// path; when that last move fails the old file goes back, unless something
// else took its place meanwhile: then it stays at its side name, and the
// error says so. Each move waits out a scanner's lock for about seven
// seconds (retryWhileLockedLonger). A side file that cannot be removed (the
// old copy still runs) stays.
[[nodiscard]] win::Error commitReplacement(const std::string& path);
// The old file that a replacement kept at its side name, for a run that may
// still have to put it back.
struct ReplacedFile {
  std::string path, side;  // side empty: nothing stood at path
  FileIdentity old;
};
// commitReplacement, but the old file keeps its side name (in `kept`) until
// the run lets it go (dropReplaced) or puts it back (undoReplacement).
[[nodiscard]] win::Error commitReplacement(const std::string& path, ReplacedFile& kept);
// The old file's side name goes (while it still names that file; it stays
// while the old copy runs).
void dropReplaced(ReplacedFile& kept);
// The old file back at its name over the new one, or the new one removed
// where nothing stood; an error when that fails.
[[nodiscard]] win::Error undoReplacement(ReplacedFile& kept);
// Removes the path.new of a replacement that is given up.
void abandonReplacement(const std::string& path);

// path.old, path.old-1 .. path.old-9 (the first that is free or can be
// removed), else path.old-<nanoseconds since 1970>.
std::string sideName(const std::string& path);
// path.old-<nanoseconds since 1970>: a side name unique to the run that
// takes it, which no later run writes.
std::string uniqueSideName(const std::string& path);
// True for exactly the names sideName gives the file base: base + ".old",
// base + ".old-1" to ".old-9", or a unique side name (below). Not a user's
// "Rolva.exe.old notes.txt", "Rolva.exe.old-05" or "Rolva.exe.old-12".
bool isSideName(const std::string& name, const std::string& base);
// True for the names uniqueSideName gives the file base: base + ".old-" and
// the nanoseconds since 1970, 16 digits or more without a leading zero. Only
// a run of ours gives a file such a name; a user's "Rolva.exe.old" or
// "Rolva.exe.old-5" never has one.
bool isUniqueSideName(const std::string& name, const std::string& base);

inline win::Error replaceFile(const std::string& path, const std::vector<unsigned char>& data) {
  return replaceFile(path, [&](void* file) { return writeAll(file, data.data(), data.size()); });
}

inline win::Error replaceFile(const std::string& path, win::Callback<win::Error(void* file)> fill) {
  if (win::Error err = prepareReplacement(path, fill)) return err;
  return commitReplacement(path);
}

}  // namespace setup
