// Forced ahead of every source of the fault-injection build of the setup
// (build/tests/Rolva-Setup-faults.exe; never of the shipped executable).
// Every Windows call that changes the machine goes through a counting
// wrapper, which lets the call run, ends the process at once before it, or
// makes it fail with a chosen Windows error without making it, as
// ROLVA_FAULT tells (see fault_hooks.cpp). Calls that only read, and the
// setup log (the channel that tells what a run did), are not counted.
#pragma once
#if defined(__cplusplus) && !defined(ROLVA_FAULTS_SKIP)
#include <windows.h>
#include <shellapi.h>

namespace rolva_faults {
// Counts one changing call and decides about it: 0 lets it run; otherwise
// the Windows error it must fail with. Ends the process for a kill.
unsigned long before(const char* call, const wchar_t* what);
unsigned long beforeOnHandle(const char* call, HANDLE file);
unsigned long beforeOnKey(const char* call, HKEY key, const wchar_t* what);
inline BOOL failWith(unsigned long code) {
  SetLastError(code);
  return FALSE;
}
}  // namespace rolva_faults

// Opening with the intent to create, truncate, write, or delete.
inline HANDLE rolvaFaults_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                      DWORD disposition, DWORD flags, HANDLE templ) {
  const DWORD changing = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
  const bool device = name && lstrcmpiW(name, L"NUL") == 0;
  if (!device && (disposition != OPEN_EXISTING || (access & changing)))
    if (unsigned long code = rolva_faults::before("CreateFileW", name)) {
      SetLastError(code);
      return INVALID_HANDLE_VALUE;
    }
  return ::CreateFileW(name, access, share, sa, disposition, flags, templ);
}
inline BOOL rolvaFaults_WriteFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD put, LPOVERLAPPED o) {
  if (unsigned long code = rolva_faults::beforeOnHandle("WriteFile", h)) return rolva_faults::failWith(code);
  return ::WriteFile(h, data, n, put, o);
}
inline BOOL rolvaFaults_SetEndOfFile(HANDLE h) {
  if (unsigned long code = rolva_faults::beforeOnHandle("SetEndOfFile", h)) return rolva_faults::failWith(code);
  return ::SetEndOfFile(h);
}
inline BOOL rolvaFaults_SetFileInformationByHandle(HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD n) {
  if (unsigned long code = rolva_faults::beforeOnHandle("SetFileInformationByHandle", h))
    return rolva_faults::failWith(code);
  return ::SetFileInformationByHandle(h, c, info, n);
}
inline BOOL rolvaFaults_MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (unsigned long code = rolva_faults::before("MoveFileExW", from)) return rolva_faults::failWith(code);
  return ::MoveFileExW(from, to, flags);
}
inline BOOL rolvaFaults_DeleteFileW(LPCWSTR name) {
  if (unsigned long code = rolva_faults::before("DeleteFileW", name)) return rolva_faults::failWith(code);
  return ::DeleteFileW(name);
}
inline BOOL rolvaFaults_RemoveDirectoryW(LPCWSTR name) {
  if (unsigned long code = rolva_faults::before("RemoveDirectoryW", name)) return rolva_faults::failWith(code);
  return ::RemoveDirectoryW(name);
}
inline BOOL rolvaFaults_CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES sa) {
  if (unsigned long code = rolva_faults::before("CreateDirectoryW", name)) return rolva_faults::failWith(code);
  return ::CreateDirectoryW(name, sa);
}
inline BOOL rolvaFaults_CreateHardLinkW(LPCWSTR name, LPCWSTR existing, LPSECURITY_ATTRIBUTES sa) {
  if (unsigned long code = rolva_faults::before("CreateHardLinkW", name)) return rolva_faults::failWith(code);
  return ::CreateHardLinkW(name, existing, sa);
}
inline BOOL rolvaFaults_SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (unsigned long code = rolva_faults::before("SetFileAttributesW", name)) return rolva_faults::failWith(code);
  return ::SetFileAttributesW(name, attributes);
}
inline LSTATUS rolvaFaults_RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD reserved, LPWSTR cls, DWORD options,
                                           REGSAM sam, const LPSECURITY_ATTRIBUTES sa, PHKEY out, LPDWORD disp) {
  if (unsigned long code = rolva_faults::beforeOnKey("RegCreateKeyExW", key, sub)) return static_cast<LSTATUS>(code);
  return ::RegCreateKeyExW(key, sub, reserved, cls, options, sam, sa, out, disp);
}
inline LSTATUS rolvaFaults_RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                          DWORD n) {
  if (unsigned long code = rolva_faults::beforeOnKey("RegSetValueExW", key, name)) return static_cast<LSTATUS>(code);
  return ::RegSetValueExW(key, name, reserved, type, data, n);
}
inline LSTATUS rolvaFaults_RegDeleteKeyW(HKEY key, LPCWSTR sub) {
  if (unsigned long code = rolva_faults::beforeOnKey("RegDeleteKeyW", key, sub)) return static_cast<LSTATUS>(code);
  return ::RegDeleteKeyW(key, sub);
}
inline LSTATUS rolvaFaults_RegDeleteKeyExW(HKEY key, LPCWSTR sub, REGSAM sam, DWORD reserved) {
  if (unsigned long code = rolva_faults::beforeOnKey("RegDeleteKeyExW", key, sub)) return static_cast<LSTATUS>(code);
  return ::RegDeleteKeyExW(key, sub, sam, reserved);
}
inline LSTATUS rolvaFaults_RegDeleteTreeW(HKEY key, LPCWSTR sub) {
  if (unsigned long code = rolva_faults::beforeOnKey("RegDeleteTreeW", key, sub)) return static_cast<LSTATUS>(code);
  return ::RegDeleteTreeW(key, sub);
}
inline LSTATUS rolvaFaults_RegDeleteValueW(HKEY key, LPCWSTR name) {
  if (unsigned long code = rolva_faults::beforeOnKey("RegDeleteValueW", key, name)) return static_cast<LSTATUS>(code);
  return ::RegDeleteValueW(key, name);
}
inline BOOL rolvaFaults_CreateProcessW(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                                       BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                                       LPPROCESS_INFORMATION pi) {
  if (unsigned long code = rolva_faults::before("CreateProcessW", app)) return rolva_faults::failWith(code);
  return ::CreateProcessW(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
}

#define CreateFileW(...) rolvaFaults_CreateFileW(__VA_ARGS__)
#define WriteFile(...) rolvaFaults_WriteFile(__VA_ARGS__)
#define SetEndOfFile(...) rolvaFaults_SetEndOfFile(__VA_ARGS__)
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
#define CreateProcessW(...) rolvaFaults_CreateProcessW(__VA_ARGS__)

// The link writer's IPersistFile::Save (a method, reached through its
// table): a failure comes back as the HRESULT of the Windows error.
namespace rolva_faults {
template <class Call>
UINT_PTR linkSave(const wchar_t* path, Call call) {
  if (unsigned long code = before("IPersistFile::Save", path))
    return static_cast<UINT32>(HRESULT_FROM_WIN32(code));
  return call();
}
}  // namespace rolva_faults
#define ROLVA_FAULT_LINK_SAVE(path, call) ::rolva_faults::linkSave(path, [&] { return (call); })
#endif
