// Copying a file's contents through a small buffer.
#pragma once
#include <string>

#include "win/error.h"

namespace setup {

// Writes the bytes of the file at `from` into `to`, an open file, from its
// current position, a buffer at a time. Only the unnamed data stream is
// read: no alternate stream (such as the Zone.Identifier of a download) and
// no attribute goes along. `reading` tells whether a failure came from
// opening or reading `from` rather than from writing.
[[nodiscard]] win::Error copyFileData(const std::string& from, void* to, bool& reading);

}  // namespace setup
