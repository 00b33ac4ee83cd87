#include "uninstall.h"

namespace setup {

win::Error uninstall(const options&, const std::string&) {
  return win::Error::New("удаление ещё не реализовано в этой сборке");
}

}  // namespace setup
