// The setup log: English lines appended to rolva-setup.log in the temp folder.
#pragma once
#include <string>
#include <string_view>

#include "win/format.h"

namespace setup {

// Full path of the log file; computed again on every call.
std::string logPath();

// Opens the log (append, shared read/write) and points the logger at it.
// The entry at the log's name is opened itself, never through a link, and
// used only when it is a plain file with no other name: a link there, or a
// second name of a file elsewhere, would take the lines to that file.
// Returns the file handle, or nullptr when there is no log (no usable temp
// folder, the file cannot be opened, or its entry is not the log's own):
// the logger then drops everything.
void* openLog();
void closeLog(void* file);
// Whether lines reach a file now (openLog found one and it is not closed).
bool logOpen();

// Writes one line: local date and time, a blank, the message escaped
// (logEscape), a line feed; one unbuffered write per line. Setups running at
// the same time take turns: each holds a lock on the byte at logTurnOffset
// of the file (far past any end) around its write, waiting about a second
// at most while another holds it; a lock call failing for another reason
// costs no wait.
void logLine(const std::string& message);
inline constexpr unsigned long long logTurnOffset = 0x7FFFFFFFFFFFFFFEull;

// The message as it goes into a line, so that no value (a folder from the
// command line, a registry value) can end the line or forge another: CR and
// LF as "\r" and "\n", every other control character (C0, DEL and the C1
// controls) as "\xnn" (lower-case hex, as %q writes it) per byte of its
// UTF-8 form. Everything else, the
// backslash included, stays as it is: paths read as written, and %q texts
// (already escaped) are not escaped twice; so a "\n" in a line is either an
// escaped line feed or those two characters in a value.
std::string logEscape(std::string_view text);

// logf's work, out of line: the line formatted and written.
void logArgs(std::string_view fmt, const win::FormatArg* args, size_t n);

template <class... A>
void logf(std::string_view fmt, const A&... a) {
  const win::FormatArg args[] = {win::FormatArg(a)..., win::FormatArg("")};
  logArgs(fmt, args, sizeof...(A));
}

// The local-time prefix of a line ("2025/01/31 14:05:09"), for tests.
std::string logTimestamp();

}  // namespace setup
