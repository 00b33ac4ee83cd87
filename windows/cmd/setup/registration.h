// The entry in the Windows list of installed applications, and App Paths.
#pragma once
#include <cstdint>
#include <string>

#include "win/error.h"

namespace setup {

[[nodiscard]] win::Error registerProduct(const std::string& dir, const std::string& program, int64_t payloadSize);
// The registered install folder (InstallLocation; a REG_EXPAND_SZ value
// expanded); empty when there is none or it is not text.
std::string installedDir();
// Whether the uninstall entry exists, whatever its values.
bool isRegistered();
// Removes the App Paths entry and the uninstall entry, each whole (subkeys
// included); a key that stays is the error. Missing keys are success.
[[nodiscard]] win::Error unregisterProduct();
std::string installedVersion();

// "EstimatedSize" for a payload of the given size in bytes.
uint32_t estimatedSize(int64_t payloadSize);

}  // namespace setup
