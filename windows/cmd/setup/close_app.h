// Asking a running copy of the application to close.
#pragma once

namespace setup {

// Posts WM_CLOSE to the first window of each application window class and
// waits a bounded time for it to go; a window that refuses the message is
// logged and not waited for. Never terminates anything.
void closeApp();

}  // namespace setup
