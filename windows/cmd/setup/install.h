// The install flow.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "options.h"
#include "payload.h"
#include "win/error.h"

struct _GUID;

namespace setup {

[[nodiscard]] win::Error install(const options& opts, const std::string& exePath);

// The program decoded straight into program.new and checked there, then put
// in place by replaceFile: nothing under its name changes unless the whole
// program decoded and its digest holds. Damage or a wrong digest comes back
// unchanged (the partial file removed); any other failure as "не удалось
// записать <program>: ...". size is the program's length.
[[nodiscard]] win::Error writeProgram(const std::string& program, const Packed& gz, std::string_view digest,
                                      uint64_t& size);
// A copy of the running setup's file (its unnamed stream only) as the
// uninstaller, through a small buffer, put in place by replaceFile.
[[nodiscard]] win::Error writeUninstaller(const std::string& uninstaller, const std::string& exePath);

// The per-user program folder joined with "Rolva".
std::string defaultDir();
// A known folder's path; empty on any failure.
std::string knownFolder(const _GUID& id);
// Starts the installed program (through explorer.exe when elevated).
[[nodiscard]] win::Error launch(const std::string& program, const std::string& dir);
// The same with the elevation given: when elevated, explorer.exe starts the
// program so that it runs with the user's ordinary rights.
[[nodiscard]] win::Error launch(const std::string& program, const std::string& dir, bool elevated);

}  // namespace setup
