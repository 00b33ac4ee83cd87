// Entry point: one flow per run, its result turned into the exit code.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "constants.h"
#include "driver.h"
#include "fatal.h"
#include "log.h"
#include "options.h"

// An exception that escapes is a bug: the process ends at once, through
// Windows' fail-fast. This replaces libstdc++'s verbose handler, which writes
// to a console a GUI program does not have and brings a 45 KB symbol
// demangler into the image.
namespace __gnu_cxx {
void __verbose_terminate_handler() { setup::fatal(); }
}  // namespace __gnu_cxx

namespace {

// The static constructors, in the order the C runtime runs them: the linker
// lists them between a -1 and a null entry, and they are called from the last
// to the first.
extern "C" void (*__CTOR_LIST__[])();
void runStaticConstructors() {
  size_t n = 0;
  while (__CTOR_LIST__[n + 1] != nullptr) ++n;
  for (size_t i = n; i >= 1; --i) __CTOR_LIST__[i]();
}

// The static objects hand their destructors to atexit, which the left-out
// start-up code provides. They never run: every run ends in ExitProcess, and
// the system takes back the memory and handles they hold.
extern "C" int atexit(void (*)()) { return 0; }

// Pseudo-relocations (data imported from a DLL without its __imp_ name) are
// applied by the start-up code this image leaves out. None are linked today;
// a change that brings one stops every run at once instead of running with a
// wrong address.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__[], __RUNTIME_PSEUDO_RELOC_LIST_END__[];

}  // namespace

// The process starts here. The C runtime's own start-up code is left out
// (about 9 KB): the setup takes its command line from Windows, uses no
// thread-local data, needs no pseudo-relocations (checked first), and
// runs no destructors at exit: every run ends in ExitProcess.
extern "C" [[noreturn]] void WINAPI setupStart() {
  if (+__RUNTIME_PSEUDO_RELOC_LIST__ != +__RUNTIME_PSEUDO_RELOC_LIST_END__) setup::fatal();
  runStaticConstructors();
  // Libraries come from the system folder only, before anything else loads:
  // a DLL planted beside the setup (a Downloads folder) is never picked up.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  // The flow and its dialogs run on this one thread; only the links are
  // written side by side, each on a thread of its own.
  const std::string exePath = setup::ownPath();
  const std::vector<std::string> args = setup::commandArgs();
  const setup::options opts = setup::parseArgs(args, exePath);
  void* log = setup::openLog();
  // The dialogs' thread is a single-threaded apartment. A silent run shows
  // none and makes no COM call here, and skips it: under Wine it costs the
  // start of the display driver.
  if (!opts.silent) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  setup::logf("setup %s, args %q", setup::version, args);

  const win::Error err = setup::runFlow(opts, exePath);
  // A failed or declined run ends here at once; the system closes the log,
  // whose every line is already written.
  if (int code = setup::finishRun(opts, err)) ExitProcess(static_cast<UINT>(code));
  setup::closeLog(log);
  ExitProcess(0);
}
