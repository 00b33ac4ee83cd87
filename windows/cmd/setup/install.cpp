#include "install.h"

namespace setup {

win::Error install(const options&, const std::string&) {
  return win::Error::New("установка ещё не реализована в этой сборке");
}

}  // namespace setup
