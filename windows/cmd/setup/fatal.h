// The end of a run that cannot go on: an allocation that failed, a library
// check that failed, an exception that escaped, a start-up fault.
#pragma once

namespace setup {

// Ends the process through Windows' fail-fast (FAST_FAIL_FATAL_APP_EXIT):
// Windows Error Reporting takes it, with a dump, and nothing is shown; no
// C runtime message box, no wait for a user. It goes through the procedure
// table's FailFast entry, which tests may preset; should that entry return,
// or be reset, the processor's fail-fast is raised here directly.
[[noreturn]] void fatal();

}  // namespace setup
