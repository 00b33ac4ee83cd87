// Entry point: one flow per run, its result turned into the exit code.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "constants.h"
#include "driver.h"
#include "log.h"
#include "options.h"

// An exception that escapes is a bug: the process ends at once. This replaces
// libstdc++'s verbose handler, which writes to a console a GUI program does
// not have and brings a 45 KB symbol demangler into the image.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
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
  return 0;
}
