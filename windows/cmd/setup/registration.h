// The entry in the Windows list of installed applications, and App Paths.
#pragma once
#include <cstdint>
#include <string>

#include "win/error.h"

namespace setup {

[[nodiscard]] win::Error registerProduct(const std::string& dir, const std::string& program, int64_t payloadSize);
std::string installedDir();
std::string installedVersion();

// "EstimatedSize" for a payload of the given size in bytes.
uint32_t estimatedSize(int64_t payloadSize);

}  // namespace setup
