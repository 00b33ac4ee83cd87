#include <windows.h>

#include "elevation.h"

#include <sddl.h>

#include <vector>

#include "win/format.h"
#include "win/handle.h"
#include "win/procs.h"
#include "win/shell.h"
#include "win/utf16.h"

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

// An account as the administrator knows it: DOMAIN\name, or the SID's text
// when it has no name here.
std::string accountName(const std::vector<unsigned char>& sid) {
  auto* p = const_cast<unsigned char*>(sid.data());
  wchar_t name[256], domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, p, name, &nameLen, domain, &domainLen, &use) && name[0])
    return domain[0] ? win::fromUtf16(domain) + "\\" + win::fromUtf16(name) : win::fromUtf16(name);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(p, &text)) return "?";
  std::string out = win::fromUtf16(text);
  LocalFree(text);
  return out;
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

std::string elevationRefusal(Refusal* kind) {
  Refusal ignored;
  Refusal& why = kind ? *kind : ignored;
  why = Refusal::none;
  if (!isElevated()) return {};
  const std::vector<unsigned char> self = tokenUser(GetCurrentProcessToken());
  // The desktop shell is the program behind the shell window. Where no shell
  // has registered one, the program behind the taskbar stands for it, and
  // without a taskbar the program behind the desktop window: under Wine its
  // explorer.exe owns both and runs as the user (asking for the taskbar
  // first spares the start of Wine's display driver, which the desktop
  // window brings into the process); on Windows the desktop window belongs
  // to csrss.exe, which runs as the system: there is no shell then.
  const char* behind = "the shell window";
  uintptr_t window = win::ShellWindow();
  if (!window) window = win::FindWindow("Shell_TrayWnd"), behind = "the taskbar";
  uintptr_t desktop = 0;
  if (!window) window = desktop = win::DesktopWindow(), behind = "the desktop window";
  const std::vector<unsigned char> shell = windowUser(window);
  // Names are looked up only for a refusal: a run that goes on pays nothing.
  auto name = [](const std::vector<unsigned char>& sid) { return sid.empty() ? std::string("?") : accountName(sid); };

  // A deployment tool may start the setup as the system account: that
  // account's profile is nobody's.
  if (!self.empty() && systemAccount(self)) {
    why = Refusal::systemAccount;
    return win::format("elevated run refused: the setup runs as the system account %q; the desktop shell as %q",
                       name(self), name(shell));
  }
  why = Refusal::noDesktopShell;
  if (shell.empty())
    return win::format("elevated run refused: no desktop shell found (the program behind %s cannot be told); "
                       "the setup runs as %q",
                       behind, name(self));
  if (systemAccount(shell)) {
    if (window != desktop)
      return win::format("elevated run refused: the desktop shell runs as the system account %q; the setup as %q",
                         name(shell), name(self));
    return win::format("elevated run refused: no desktop shell found (no shell window, no taskbar, and the desktop "
                       "window belongs to %q); the setup runs as %q",
                       name(shell), name(self));
  }
  why = Refusal::anotherAccount;
  if (self.empty() || shell != self)
    return win::format("elevated run refused: the setup runs as another account, %q, than the desktop shell, %q",
                       name(self), name(shell));
  why = Refusal::none;
  return {};
}

bool elevatedAsAnotherUser() { return !elevationRefusal().empty(); }

}  // namespace setup
