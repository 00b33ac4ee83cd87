/*
 * Ends the process on the spot: no destructor runs, no journalled step is undone.
 */
#include "fatal.h"

#include <windows.h>

#include "win/procs.h"

namespace setup {

void fatal() {
  using FailFastFn = void(WINAPI*)(unsigned int);
  if (auto failFast = reinterpret_cast<FailFastFn>(win::procs::FailFast.addr))
    failFast(FAST_FAIL_FATAL_APP_EXIT);
  // Returning from a [[noreturn]] function would be undefined behaviour.
  win::FailFastNow(FAST_FAIL_FATAL_APP_EXIT);
}

}  // namespace setup
