#include "driver.h"

#include <windows.h>
#include <shellapi.h>

#include "constants.h"
#include "elevation.h"
#include "install.h"
#include "log.h"
#include "report.h"
#include "uninstall.h"
#include "win/utf16.h"

namespace setup {

std::vector<std::string> commandArgs() { return commandArgs(GetCommandLineW()); }

win::Error runFlow(const options& opts, const std::string& exePath) {
  // Everything the setup writes belongs to the profile of the user it runs
  // as; elevated with another account's credentials, that is not the
  // profile of the user who sits at the desktop.
  if (const std::string why = elevationRefusal(); !why.empty()) {
    logLine(why);
    return win::Error::New(
        "программа запущена с правами администратора от имени другой учётной записи — запустите её без прав "
        "администратора");
  }
  return opts.uninstall ? uninstall(opts, exePath) : install(opts, exePath);
}

int finishRun(const options& opts, const win::Error& err, ReportFn report) {
  if (!err) return 0;
  if (err.is(errCancelled)) {
    logLine("cancelled");
    return 2;
  }
  logf("error: %v", err);
  if (!opts.silent && report) report(opts.uninstall ? "Удаление не завершено" : "Установка не завершена", err);
  return 1;
}

int finishRun(const options& opts, const win::Error& err) { return finishRun(opts, err, showError); }

}  // namespace setup
