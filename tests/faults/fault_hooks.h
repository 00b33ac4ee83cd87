// Forced ahead of every source of the fault-injection build of the setup
// (build/tests/Rolva-Setup-faults.exe; never of the shipped executable).
// Every Windows call that changes the machine goes through a counting
// wrapper, which lets the call run, ends the process at once before it, or
// makes it fail with a chosen Windows error without making it, as
// ROLVA_FAULT tells (see fault_hooks.cpp), or ends it as a power failure
// would, with what the power-cut model (power_cut.h) takes back. Calls that
// only read, and the setup log (the channel that tells what a run did), are not counted.
#pragma once
#if defined(__cplusplus) && !defined(ROLVA_FAULTS_SKIP)
// The setup makes its counted calls on one thread where it can choose, so
// that every run of this build counts them in the same order: no file is
// written on a thread of its own, and no early flush is made.
#define ROLVA_CALLS_IN_ORDER 1
#include <windows.h>
#include <shellapi.h>

#include "power_cut.h"

namespace rolva_faults {
// Counts one changing call and decides about it: 0 lets it run; otherwise
// the Windows error it must fail with. Ends the process for a kill.
unsigned long before(const char* call, const wchar_t* what);
unsigned long beforeOnHandle(const char* call, HANDLE file);
unsigned long beforeOnKey(const char* call, HKEY key, const wchar_t* what);
// ROLVA_FAULT_BARRIERS=off: a flush is counted and reported done, not made.
bool barriersOff();
inline BOOL failWith(unsigned long code) {
  SetLastError(code);
  return FALSE;
}
// The counted calls whose effect the power-cut model follows by name, also
// reached through the procedure table (fault_hooks.cpp).
BOOL setInformationCounted(HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD n);
BOOL moveCounted(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL hardLinkCounted(LPCWSTR name, LPCWSTR existing, LPSECURITY_ATTRIBUTES sa);
}  // namespace rolva_faults

// Opening with the intent to create, truncate, write, or delete.
inline HANDLE rolvaFaults_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                      DWORD disposition, DWORD flags, HANDLE templ) {
  const DWORD changing = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
  const bool device = name && lstrcmpiW(name, L"NUL") == 0;
  const bool counted = !device && (disposition != OPEN_EXISTING || (access & changing));
  if (counted)
    if (unsigned long code = rolva_faults::before("CreateFileW", name)) {
      SetLastError(code);
      return INVALID_HANDLE_VALUE;
    }
  HANDLE h = ::CreateFileW(name, access, share, sa, disposition, flags, templ);
  if (counted) {
    rolva_faults::power::created(h, disposition, GetLastError());
    rolva_faults::power::ended();
  }
  return h;
}
inline BOOL rolvaFaults_WriteFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD put, LPOVERLAPPED o) {
  if (unsigned long code = rolva_faults::beforeOnHandle("WriteFile", h)) return rolva_faults::failWith(code);
  const unsigned long long at =
      o ? (static_cast<unsigned long long>(o->OffsetHigh) << 32 | o->Offset) : rolva_faults::power::position(h);
  const BOOL ok = ::WriteFile(h, data, n, put, o);
  if (ok || GetLastError() == ERROR_IO_PENDING) rolva_faults::power::wrote(h, at, ok && put ? *put : n);
  rolva_faults::power::ended();
  return ok;
}
inline BOOL rolvaFaults_SetEndOfFile(HANDLE h) {
  if (unsigned long code = rolva_faults::beforeOnHandle("SetEndOfFile", h)) return rolva_faults::failWith(code);
  const BOOL ok = ::SetEndOfFile(h);
  rolva_faults::power::ended();
  return ok;
}
// The file's data that a power failure would lose is on the disk after it.
inline BOOL rolvaFaults_FlushFileBuffers(HANDLE h) {
  if (unsigned long code = rolva_faults::beforeOnHandle("FlushFileBuffers", h)) return rolva_faults::failWith(code);
  const BOOL ok = rolva_faults::barriersOff() || ::FlushFileBuffers(h);
  if (ok && !rolva_faults::barriersOff()) rolva_faults::power::flushed(h);
  rolva_faults::power::ended();
  return ok;
}
inline BOOL rolvaFaults_SetFileInformationByHandle(HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD n) {
  return rolva_faults::setInformationCounted(h, c, info, n);
}
inline BOOL rolvaFaults_MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return rolva_faults::moveCounted(from, to, flags);
}
inline BOOL rolvaFaults_DeleteFileW(LPCWSTR name) {
  if (unsigned long code = rolva_faults::before("DeleteFileW", name)) return rolva_faults::failWith(code);
  const BOOL ok = ::DeleteFileW(name);
  if (ok) rolva_faults::power::deleted(name);
  rolva_faults::power::ended();
  return ok;
}
inline BOOL rolvaFaults_RemoveDirectoryW(LPCWSTR name) {
  if (unsigned long code = rolva_faults::before("RemoveDirectoryW", name)) return rolva_faults::failWith(code);
  const BOOL ok = ::RemoveDirectoryW(name);
  rolva_faults::power::ended();
  return ok;
}
inline BOOL rolvaFaults_CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES sa) {
  if (unsigned long code = rolva_faults::before("CreateDirectoryW", name)) return rolva_faults::failWith(code);
  const BOOL ok = ::CreateDirectoryW(name, sa);
  rolva_faults::power::ended();
  return ok;
}
inline BOOL rolvaFaults_CreateHardLinkW(LPCWSTR name, LPCWSTR existing, LPSECURITY_ATTRIBUTES sa) {
  return rolva_faults::hardLinkCounted(name, existing, sa);
}
inline BOOL rolvaFaults_SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (unsigned long code = rolva_faults::before("SetFileAttributesW", name)) return rolva_faults::failWith(code);
  const BOOL ok = ::SetFileAttributesW(name, attributes);
  rolva_faults::power::ended();
  return ok;
}
// A registry change: what stood before it is kept for the power-cut model.
template <class Call>
LSTATUS rolvaFaults_reg(const char* call, rolva_faults::power::RegChange change, HKEY key, LPCWSTR what, Call real) {
  if (unsigned long code = rolva_faults::beforeOnKey(call, key, what)) return static_cast<LSTATUS>(code);
  rolva_faults::power::beforeReg(change, key, what);
  const LSTATUS rc = real();
  rolva_faults::power::ended();
  return rc;
}
inline LSTATUS rolvaFaults_RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD reserved, LPWSTR cls, DWORD options,
                                           REGSAM sam, const LPSECURITY_ATTRIBUTES sa, PHKEY out, LPDWORD disp) {
  return rolvaFaults_reg("RegCreateKeyExW", rolva_faults::power::RegChange::createKey, key, sub,
                         [&] { return ::RegCreateKeyExW(key, sub, reserved, cls, options, sam, sa, out, disp); });
}
inline LSTATUS rolvaFaults_RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                          DWORD n) {
  return rolvaFaults_reg("RegSetValueExW", rolva_faults::power::RegChange::value, key, name,
                         [&] { return ::RegSetValueExW(key, name, reserved, type, data, n); });
}
inline LSTATUS rolvaFaults_RegDeleteKeyW(HKEY key, LPCWSTR sub) {
  return rolvaFaults_reg("RegDeleteKeyW", rolva_faults::power::RegChange::deleteKey, key, sub, [&] { return ::RegDeleteKeyW(key, sub); });
}
inline LSTATUS rolvaFaults_RegDeleteKeyExW(HKEY key, LPCWSTR sub, REGSAM sam, DWORD reserved) {
  return rolvaFaults_reg("RegDeleteKeyExW", rolva_faults::power::RegChange::deleteKey, key, sub,
                         [&] { return ::RegDeleteKeyExW(key, sub, sam, reserved); });
}
inline LSTATUS rolvaFaults_RegDeleteTreeW(HKEY key, LPCWSTR sub) {
  return rolvaFaults_reg("RegDeleteTreeW", rolva_faults::power::RegChange::deleteKey, key, sub, [&] { return ::RegDeleteTreeW(key, sub); });
}
inline LSTATUS rolvaFaults_RegDeleteValueW(HKEY key, LPCWSTR name) {
  return rolvaFaults_reg("RegDeleteValueW", rolva_faults::power::RegChange::value, key, name, [&] { return ::RegDeleteValueW(key, name); });
}
// The hive's changes are on the disk after it.
inline LSTATUS rolvaFaults_RegFlushKey(HKEY key) {
  if (unsigned long code = rolva_faults::beforeOnKey("RegFlushKey", key, L"(hive)")) return static_cast<LSTATUS>(code);
  const LSTATUS rc = rolva_faults::barriersOff() ? ERROR_SUCCESS : ::RegFlushKey(key);
  if (rc == ERROR_SUCCESS && !rolva_faults::barriersOff()) rolva_faults::power::regFlushed(key);
  rolva_faults::power::ended();
  return rc;
}
inline BOOL rolvaFaults_CreateProcessW(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                                       BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                                       LPPROCESS_INFORMATION pi) {
  if (unsigned long code = rolva_faults::before("CreateProcessW", app)) return rolva_faults::failWith(code);
  const BOOL ok = ::CreateProcessW(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
  rolva_faults::power::ended();
  return ok;
}

// The run's end: with ROLVA_FAULT=power:end the power fails right after it,
// before Windows has written what the run left unflushed.
namespace rolva_faults {
void atEnd();
}
inline void rolvaFaults_ExitProcess(UINT code) {
  rolva_faults::atEnd();
  ::ExitProcess(code);
}

#define ExitProcess(...) rolvaFaults_ExitProcess(__VA_ARGS__)
#define CreateFileW(...) rolvaFaults_CreateFileW(__VA_ARGS__)
#define WriteFile(...) rolvaFaults_WriteFile(__VA_ARGS__)
#define SetEndOfFile(...) rolvaFaults_SetEndOfFile(__VA_ARGS__)
#define FlushFileBuffers(...) rolvaFaults_FlushFileBuffers(__VA_ARGS__)
#define SetFileInformationByHandle(...) rolvaFaults_SetFileInformationByHandle(__VA_ARGS__)
#define MoveFileExW(...) rolvaFaults_MoveFileExW(__VA_ARGS__)
#define DeleteFileW(...) rolvaFaults_DeleteFileW(__VA_ARGS__)
#define RemoveDirectoryW(...) rolvaFaults_RemoveDirectoryW(__VA_ARGS__)
#define CreateDirectoryW(...) rolvaFaults_CreateDirectoryW(__VA_ARGS__)
#define CreateHardLinkW(...) rolvaFaults_CreateHardLinkW(__VA_ARGS__)
#define SetFileAttributesW(...) rolvaFaults_SetFileAttributesW(__VA_ARGS__)
#define RegCreateKeyExW(...) rolvaFaults_RegCreateKeyExW(__VA_ARGS__)
#define RegSetValueExW(...) rolvaFaults_RegSetValueExW(__VA_ARGS__)
#define RegDeleteKeyW(...) rolvaFaults_RegDeleteKeyW(__VA_ARGS__)
#define RegDeleteKeyExW(...) rolvaFaults_RegDeleteKeyExW(__VA_ARGS__)
#define RegDeleteTreeW(...) rolvaFaults_RegDeleteTreeW(__VA_ARGS__)
#define RegDeleteValueW(...) rolvaFaults_RegDeleteValueW(__VA_ARGS__)
#define RegFlushKey(...) rolvaFaults_RegFlushKey(__VA_ARGS__)
#define CreateProcessW(...) rolvaFaults_CreateProcessW(__VA_ARGS__)

// The link writer's IPersistFile::Save (a method, reached through its
// table): a failure comes back as the HRESULT of the Windows error.
namespace rolva_faults {
template <class Call>
UINT_PTR linkSave(const wchar_t* path, Call call) {
  if (unsigned long code = before("IPersistFile::Save", path))
    return static_cast<UINT32>(HRESULT_FROM_WIN32(code));
  const UINT_PTR hr = call();
  // The shell wrote the link's bytes for us, and flushed none of them.
  if (static_cast<INT32>(static_cast<UINT32>(hr)) >= 0) power::savedByShell(path);
  power::ended();
  return hr;
}
}  // namespace rolva_faults
#define ROLVA_FAULT_LINK_SAVE(path, call) ::rolva_faults::linkSave(path, [&] { return (call); })
#endif
