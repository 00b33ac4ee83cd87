// Placeholder until the dialogs are built: every dialog reports itself unavailable.
#include "win/dialog.h"

namespace win {

int MessageBox(uintptr_t, const std::string&, const std::string&, uint32_t) { return 0; }

TaskDialog::Result TaskDialog::Show() const { return {0, false, Error::New("task dialogs are not built yet")}; }

uintptr_t Instance() { return 0; }

}  // namespace win
