// The uninstall flow.
#pragma once
#include <string>

#include "options.h"
#include "win/error.h"

namespace setup {

[[nodiscard]] win::Error uninstall(const options& opts, const std::string& exePath);

// Deletes a folder tree, up to 10 attempts 300 ms apart.
void removeAllRetry(const std::string& path);

}  // namespace setup
