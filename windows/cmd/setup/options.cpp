#include "options.h"

#include "constants.h"
#include "win/unicode.h"

namespace setup {

std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') start = 2;
  size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
  return path.substr(start);
}

bool equalFold(const std::string& a, const std::string& b) { return win::equalFold(a, b); }

options parseArgs(const std::vector<std::string>& args, const std::string& exePath) {
  options o;
  o.uninstall = equalFold(baseName(exePath), std::string(uninstallerName));
  for (const std::string& arg : args) {
    std::string a = win::trimSpace(arg);
    a.erase(0, std::min(a.find_first_not_of("/-"), a.size()));
    std::string key = a, value;
    if (size_t eq = a.find('='); eq != std::string::npos) {
      key = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    key = win::toLower(key);
    if (key == "s" || key == "q" || key == "silent" || key == "quiet") {
      o.silent = true;
    } else if (key == "uninstall") {
      o.uninstall = true;
    } else if (key == "nodesktop") {
      o.noDesktop = true;
    } else if (key == "run") {
      o.run = true;
    } else if (key == "purge") {
      o.purge = true;
    } else if (key == "d" || key == "dir") {
      size_t b = value.find_first_not_of('"');
      o.dir = b == std::string::npos ? std::string() : value.substr(b, value.find_last_not_of('"') - b + 1);
    }
  }
  return o;
}

}  // namespace setup
