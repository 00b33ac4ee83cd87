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
    bool existed = false;  // a key of its own stood at the name
    std::vector<Value> values;
    // Or a registry link stood there, leading to this target (a link is
    // not our registration: it is kept only to be put back).
    bool link = false;
    std::wstring linkTarget;
  };
  KeyValues entry, appPaths;
};
RegistrationBackup saveRegistration();
// Each key back as it was: its values as saved (values the run added
// removed), the key gone when it was not there, or the registry link that
// stood at its name made again. Subkeys are left alone. What cannot be put
// back is logged.
void restoreRegistration(const RegistrationBackup& before);

// Our keys are opened, written and removed as themselves: a registry link
// at or under their names is never followed. A link at a key's name is
// removed as a link before the key is written ("registry link removed: ..."
// logged).
//
// Writes the uninstall entry; an error leaves it partly written (the caller
// restores it). Then App Paths, a convenience: when it cannot be written it
// is put back as it was in `before`, the miss is logged ("App Paths entry
// not written: ..."), and the install goes on.
[[nodiscard]] win::Error registerProduct(const std::string& dir, const std::string& program, int64_t payloadSize,
                                         const RegistrationBackup& before);
// The registered install folder (InstallLocation; a REG_EXPAND_SZ value
// expanded); empty when there is none or it is not text. A registry link at
// the entry's name is no registration: nothing is read through it.
std::string installedDir();
// Whether the uninstall entry exists (a key of its own), whatever its values.
bool isRegistered();
// Puts the user's registry hive, with the registration as it stands now, on
// the disk (RegFlushKey), for a step that relies on it having got there.
[[nodiscard]] win::Error flushRegistration();
// Removes the App Paths entry and then the uninstall entry, each whole
// (subkeys included, a link among them as a link). App Paths is a
// convenience: when it stays, that is logged ("App Paths entry not removed:
// ...") and the uninstall goes on. The uninstall entry staying is the error,
// and App Paths is then put back as it was in `before`. Missing keys are
// success.
[[nodiscard]] win::Error unregisterProduct(const RegistrationBackup& before);
std::string installedVersion();

// "EstimatedSize" for a payload of the given size in bytes.
inline uint32_t estimatedSize(int64_t payloadSize) { return static_cast<uint32_t>(payloadSize / 1024 + 64); }

}  // namespace setup
