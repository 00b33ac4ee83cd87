// A shell link's file: its bytes written with a handle of our own under a
// fresh name beside it, flushed, and renamed into place.
#pragma once
#include <cstddef>
#include <string>

#include "win/error.h"

namespace win {

// The next fresh name beside path, "<path>.<process>-<n>.tmp", n counting
// up from 1 for the whole process. Nothing is created. The start of every
// run removes what stands under names of this form.
std::string LinkTempName(const std::string& path);

// Writes size bytes at data as the file at path (a "\\?\" path or one that
// becomes one): created under a fresh name beside it (CREATE_NEW, so never
// through an entry that was there), written, flushed to the disk, closed,
// and then renamed over what stands at path, which is replaced as an entry
// and never written through: a link or a second name of another file loses
// only that name. A folder link or an empty folder there is removed itself
// first; a read-only file is replaced as it is. So a power cut leaves the
// old file or the new one at path, never a file without its bytes. On any
// failure the fresh file is removed again and path holds what it held.
// `existed` tells whether something stood at path. Errors carry HRESULTs.
[[nodiscard]] Error WriteLinkFile(const std::string& path, const void* data, size_t size, bool& existed);

}  // namespace win
