// Asking the running copies of the application to close.
#pragma once

#include "win/error.h"

namespace setup {

// Posts WM_CLOSE to every window of each application window class and waits
// a bounded time (about 10 s, the copies closing side by side) for them to
// go. Never terminates anything. A copy that stays, because it ignores the
// request, refuses it (a copy started as administrator), or keeps running
// after its window went, is an error: nothing has been changed but the
// copies that did close.
[[nodiscard]] win::Error closeApp();

}  // namespace setup
