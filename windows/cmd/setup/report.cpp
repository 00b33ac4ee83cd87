#include "report.h"

namespace setup {

void showError(const std::string&, const win::Error&) {}

}  // namespace setup
