// The error report at the end of a failed interactive run.
#pragma once
#include <string>

#include "win/error.h"

namespace setup {

void showError(const std::string& headline, const win::Error& err);

}  // namespace setup
