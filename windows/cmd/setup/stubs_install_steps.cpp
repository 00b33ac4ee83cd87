// Placeholders until the install steps are built; each file of its own
// replaces its part of this one.
#include "close_app.h"
#include "install.h"
#include "registration.h"

namespace setup {

void closeApp() {}
win::Error registerProduct(const std::string&, const std::string&, int64_t) {
  return win::Error::New("registration is not built yet");
}
std::string installedDir() { return {}; }
std::string installedVersion() { return {}; }
uint32_t estimatedSize(int64_t payloadSize) { return static_cast<uint32_t>(payloadSize / 1024 + 64); }
std::string defaultDir() { return {}; }
std::string knownFolder(const _GUID&) { return {}; }
win::Error launch(const std::string&, const std::string&) { return win::Error::New("launch is not built yet"); }

}  // namespace setup
