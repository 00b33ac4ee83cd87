// The product's names, texts and tables, fixed for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "product/identity.h"
#include "win/error.h"

namespace setup {

// The texts lie in named arrays: an array is kept once in the image, a
// literal once in every file that uses it.
namespace texts {
inline constexpr char productName[] = "Rolva";
inline constexpr char exeName[] = "Rolva.exe";
inline constexpr char uninstallerName[] = "uninstall.exe";
inline constexpr char uninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
inline constexpr char appPathsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
inline constexpr char logFileName[] = "rolva-setup.log";
inline constexpr char appLink[] = "Rolva.lnk";
inline constexpr char appDescription[] = "Rolva — такси, где цену за километр ставит водитель: пассажир и водитель";
inline constexpr char adminLink[] = "Rolva — Админка.lnk";
inline constexpr char adminArgs[] = "--admin";
inline constexpr char adminDescription[] = "Rolva — Админка: водители, поездки, расчёты и правила";
}  // namespace texts

inline constexpr std::string_view productName = texts::productName;
inline constexpr std::string_view exeName = texts::exeName;
inline constexpr std::string_view uninstallerName = texts::uninstallerName;
inline constexpr std::string_view uninstallKey = texts::uninstallKey;
inline constexpr std::string_view appPathsKey = texts::appPathsKey;
inline constexpr std::string_view logFileName = texts::logFileName;

// The program's and the uninstaller's paths in a folder (joinPath).
std::string programPath(const std::string& dir);
std::string uninstallerPath(const std::string& dir);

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
    {texts::appLink, "", texts::appDescription, 0, ""},
    {texts::adminLink, texts::adminArgs, texts::adminDescription, 1, product::adminAppUserModelID},
};

inline constexpr std::string_view appWindowClasses[] = {"RolvaAppWindow", "RolvaAdminWindow"};

// The user declined a confirmation. Recognised by identity, also wrapped.
extern const win::Error errCancelled;

}  // namespace setup
