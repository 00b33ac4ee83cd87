// The setup log: English lines appended to rolva-setup.log in the temp folder.
#pragma once
#include <string>

#include "win/format.h"

namespace setup {

// Full path of the log file; computed again on every call.
std::string logPath();

// Opens the log (append, shared read/write) and points the logger at it.
// Returns the file handle, or nullptr when it cannot be opened (the logger
// then drops everything).
void* openLog();
void closeLog(void* file);

// Writes one line: local date and time, a blank, the message, a line feed;
// one unbuffered write per line. Setups running at the same time take turns:
// each holds a lock on the byte at logTurnOffset of the file (far past any
// end) around its write, waiting about a second at most for it.
void logLine(const std::string& message);
inline constexpr unsigned long long logTurnOffset = 0x7FFFFFFFFFFFFFFEull;

template <class... A>
void logf(std::string_view fmt, const A&... a) {
  logLine(win::format(fmt, a...));
}

// The local-time prefix of a line ("2025/01/31 14:05:09"), for tests.
std::string logTimestamp();

}  // namespace setup
