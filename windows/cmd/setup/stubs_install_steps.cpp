// Placeholders until the install steps are built; each file of its own
// replaces its part of this one.
#include "install.h"

namespace setup {

std::string defaultDir() { return {}; }
std::string knownFolder(const _GUID&) { return {}; }
win::Error launch(const std::string&, const std::string&) { return win::Error::New("launch is not built yet"); }

}  // namespace setup
