// The user's known folders (Start menu, desktop, program files), looked up
// through the shell: a fact both flows share.
#pragma once
#include <string>

#include "win/error.h"

struct _GUID;

namespace setup {

// A known folder's path; empty on any failure. Nothing is created.
std::string knownFolder(const _GUID& id);
// The same with the lookup's flags (KF_FLAG_*).
std::string knownFolder(const _GUID& id, unsigned long flags);
// The same with the lookup's error (the shell's HRESULT) on failure.
[[nodiscard]] win::Error knownFolderPath(const _GUID& id, unsigned long flags, std::string& path);

}  // namespace setup
