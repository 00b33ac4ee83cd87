// The entry in the Windows list of installed applications, and App Paths.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win/error.h"

namespace setup {

// The uninstall entry's and App Paths' values as they stood before a run
// changed them, so that a run that fails can put them back.
struct RegistrationBackup {
  struct Value {
    std::wstring name;
    uint32_t type = 0;
    std::vector<unsigned char> data;
  };
  struct KeyValues {
    bool existed = false;
    std::vector<Value> values;
  };
  KeyValues entry, appPaths;
};
RegistrationBackup saveRegistration();
// Each key back as it was: its values as saved (values the run added
// removed), or the key gone when it was not there. Subkeys are left alone.
// What cannot be put back is logged.
void restoreRegistration(const RegistrationBackup& before);

// Writes the uninstall entry; an error leaves it partly written (the caller
// restores it). Then App Paths, a convenience: when it cannot be written it
// is put back as it was in `before`, the miss is logged ("App Paths entry
// not written: ..."), and the install goes on.
[[nodiscard]] win::Error registerProduct(const std::string& dir, const std::string& program, int64_t payloadSize,
                                         const RegistrationBackup& before);
// The registered install folder (InstallLocation; a REG_EXPAND_SZ value
// expanded); empty when there is none or it is not text.
std::string installedDir();
// Whether the uninstall entry exists, whatever its values.
bool isRegistered();
// Puts the user's registry hive, with the registration as it stands now, on
// the disk (RegFlushKey), for a step that relies on it having got there.
[[nodiscard]] win::Error flushRegistration();
// Removes the App Paths entry and then the uninstall entry, each whole
// (subkeys included); a key that stays is the error, and App Paths is put
// back as it was in `before` when the uninstall entry stays. Missing keys
// are success.
[[nodiscard]] win::Error unregisterProduct(const RegistrationBackup& before);
std::string installedVersion();

// "EstimatedSize" for a payload of the given size in bytes.
uint32_t estimatedSize(int64_t payloadSize);

}  // namespace setup
