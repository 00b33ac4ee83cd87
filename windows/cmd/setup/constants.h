// The product's names, texts and tables, fixed for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "product/identity.h"
#include "win/error.h"

namespace setup {

inline constexpr std::string_view productName = "Rolva";
inline constexpr std::string_view exeName = "Rolva.exe";
inline constexpr std::string_view uninstallerName = "uninstall.exe";
inline constexpr std::string_view uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
inline constexpr std::string_view appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
inline constexpr std::string_view logFileName = "rolva-setup.log";

// The product version, from the build.
extern const std::string_view version;

// The length of the application, gzip-compressed, which follows the image
// in the setup's file (payload.h), and the SHA-256 of its decompressed bytes
// (64 lower-case hex digits, or empty to skip the check); both are fixed in
// the image by the build.
uint64_t payloadSize();
std::string_view payloadSHA256();

struct shortcutSpec {
  std::string_view Name;
  std::string_view Args;
  std::string_view Description;
  int64_t IconIndex;
  // Empty: the identity Windows derives from the program, which a program
  // that sets none shares with its own link on the taskbar.
  std::string_view AppUserModelID;
};

inline constexpr shortcutSpec shortcuts[] = {
    {"Rolva.lnk", "", "Rolva — такси, где цену за километр ставит водитель: пассажир и водитель", 0, ""},
    {"Rolva — Админка.lnk", "--admin", "Rolva — Админка: водители, поездки, расчёты и правила", 1,
     product::adminAppUserModelID},
};

inline constexpr std::string_view appWindowClasses[] = {"RolvaAppWindow", "RolvaAdminWindow"};

// The user declined a confirmation. Recognised by identity, also wrapped.
extern const win::Error errCancelled;

}  // namespace setup
