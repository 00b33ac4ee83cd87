// The install flow.
#pragma once
#include <string>

#include "options.h"
#include "win/error.h"

struct _GUID;

namespace setup {

[[nodiscard]] win::Error install(const options& opts, const std::string& exePath);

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
