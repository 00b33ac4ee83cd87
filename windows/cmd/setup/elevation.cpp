#include <windows.h>

#include "elevation.h"

#include <vector>

#include "win/handle.h"
#include "win/procs.h"
#include "win/shell.h"

namespace setup {

namespace {

using TokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

// The user of a token as the bytes of its SID; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE token) {
  auto getTokenInformation = win::Fn<TokenInformationFn>(win::procs::GetTokenInformation);
  if (!getTokenInformation) return {};
  alignas(TOKEN_USER) unsigned char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!getTokenInformation(token, TokenUser, buf, sizeof buf, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
  if (!sid || !IsValidSid(sid)) return {};
  auto* p = static_cast<unsigned char*>(sid);
  return {p, p + GetLengthSid(sid)};
}

// The user of the process behind a window; empty when it cannot be told.
std::vector<unsigned char> windowUser(uintptr_t window) {
  const uint32_t pid = window ? win::WindowProcessID(window) : 0;
  if (!pid) return {};
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  HANDLE opened = nullptr;
  if (!OpenProcessToken(process.Get(), TOKEN_QUERY, &opened)) return {};
  win::Handle token(opened);
  return tokenUser(token.Get());
}

// The accounts of the system itself, which have no desktop of their own.
bool systemAccount(const std::vector<unsigned char>& sid) {
  auto* p = const_cast<unsigned char*>(sid.data());
  return IsWellKnownSid(p, WinLocalSystemSid) || IsWellKnownSid(p, WinLocalServiceSid) ||
         IsWellKnownSid(p, WinNetworkServiceSid);
}

}  // namespace

bool isElevated() {
  auto getTokenInformation = win::Fn<TokenInformationFn>(win::procs::GetTokenInformation);
  if (!getTokenInformation) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!getTokenInformation(GetCurrentProcessToken(), TokenElevation, &elevation, sizeof elevation, &size))
    return false;
  return size == 4 && elevation.TokenIsElevated != 0;
}

bool elevatedAsAnotherUser() {
  if (!isElevated()) return false;
  const std::vector<unsigned char> self = tokenUser(GetCurrentProcessToken());
  // The desktop shell is the program behind the shell window. Where no shell
  // has registered one, the program behind the taskbar stands for it, and
  // without a taskbar the program behind the desktop window: under Wine its
  // explorer.exe owns both and runs as the user (asking for the taskbar
  // first spares the start of Wine's display driver, which the desktop
  // window brings into the process); on Windows the desktop window belongs
  // to csrss.exe, which runs as the system and so tells no user.
  uintptr_t shell = win::ShellWindow();
  if (!shell) shell = win::FindWindow("Shell_TrayWnd");
  const std::vector<unsigned char> shellUser = windowUser(shell ? shell : win::DesktopWindow());
  if (self.empty() || shellUser.empty() || systemAccount(shellUser)) return true;
  return shellUser != self;
}

}  // namespace setup
