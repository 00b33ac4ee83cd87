// Entry point: one flow per run, its result turned into the exit code.
#include <windows.h>
#include <shellapi.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "constants.h"
#include "install.h"
#include "log.h"
#include "options.h"
#include "report.h"
#include "uninstall.h"
#include "win/utf16.h"

namespace {

std::string ownPath() {
  std::wstring buf(1024, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return win::fromUtf16(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() + 1024);
  }
}

std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; ++i) args.push_back(win::fromUtf16(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Libraries come from the system folder only, before anything else loads:
  // a DLL planted beside the setup (a Downloads folder) is never picked up.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  // All work, dialogs and COM calls run on this one thread.
  const std::string exePath = ownPath();
  const std::vector<std::string> args = arguments();
  const setup::options opts = setup::parseArgs(args, exePath);
  void* log = setup::openLog();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  setup::logf("setup %s, args %q", setup::version, args);

  win::Error err = opts.uninstall ? setup::uninstall(opts, exePath) : setup::install(opts, exePath);
  if (err.is(setup::errCancelled)) {
    setup::logLine("cancelled");
    ExitProcess(2);
  }
  if (err) {
    setup::logf("error: %v", err);
    if (!opts.silent)
      setup::showError(opts.uninstall ? "Удаление не завершено" : "Установка не завершена", err);
    ExitProcess(1);
  }
  setup::closeLog(log);
  return 0;
}
