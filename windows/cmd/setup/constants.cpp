/*
 * Defines the values that constants.h only declares: version and payload facts come from the
 * build, paths from joinPath.
 */
#include "constants.h"

#include "path.h"
#include "version.h"

extern "C" {
extern const unsigned long long rolvaPayloadSize;
extern const char rolvaPayloadDigest[];
}

namespace setup {

const std::string_view version = ROLVA_VERSION;

uint64_t payloadSize() { return rolvaPayloadSize; }

std::string_view payloadSHA256() { return rolvaPayloadDigest; }

std::string programPath(const std::string& dir) { return joinPath(dir, texts::exeName); }

std::string uninstallerPath(const std::string& dir) { return joinPath(dir, texts::uninstallerName); }

// The one shared object that finishRun compares against through is().
const win::Error errCancelled = win::Error::New("отменено");

}  // namespace setup
