// Window lookup, window messages and starting programs through the shell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win/error.h"

// <windows.h> maps these names to their W forms; here they are our own.
#undef FindWindow
#undef PostMessage

namespace win {

// A top-level window of the class, whatever its title; 0 when none.
uintptr_t FindWindow(const std::string& cls);
// Every top-level window of the class, in Windows' order (at most 64: more
// copies than that are not told apart).
std::vector<uintptr_t> FindWindows(const std::string& cls);
// The desktop shell's window (Explorer's desktop), 0 when no shell has
// registered one; and the desktop window itself.
uintptr_t ShellWindow();
uintptr_t DesktopWindow();
// The process behind a window; 0 when it cannot be told.
uint32_t WindowProcessID(uintptr_t window);
// Posts a message to the window's queue. Fails for a window that is gone,
// and with error 5 for a window of a process with higher rights (UIPI).
[[nodiscard]] Error PostMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// ShellExecuteExW "open" of file with args in dir (empty texts as null
// pointers), shown normally, without the shell's own error box: a failure
// is only returned. Does not wait for the program.
[[nodiscard]] Error Run(const std::string& file, const std::string& args, const std::string& dir);

}  // namespace win
