// The power-cut model of the fault-injection build (ROLVA_FAULT=power:N,
// see fault_hooks.cpp). While it runs, the counting wrappers of
// fault_hooks.h tell it what each call did, and it keeps what a power
// failure would take back:
//   - for every file written since its last FlushFileBuffers, the byte
//     ranges written (WriteFile, SetEndOfFile, a link saved by the shell
//     through IPersistFile::Save counts as written whole), and whether the
//     file was made or emptied since (a fresh file), followed through
//     renames (MoveFileExW, a rename by handle) to the name it has now;
//   - for every registry change under HKEY_CURRENT_USER since the last
//     RegFlushKey, what stood before it.
// At the cut, names, renames and deletes stand as made (NTFS journals
// them); the lost ranges read back as zeros at the file's current name,
// or, with ROLVA_FAULT=power:N:empty, a fresh file is left empty; and the
// registry changes are undone, the latest first.
#pragma once
#include <windows.h>

namespace rolva_faults::power {

// Turns the model on (ROLVA_FAULT=power:N), before the setup's code runs.
void start();
bool on();
// One counted call that was let through has returned: the cut waits for
// the calls under way on other threads before it takes anything back.
void began();
void ended();

// Files.
void created(HANDLE h, DWORD disposition, DWORD errorAfter);
unsigned long long position(HANDLE h);
void wrote(HANDLE h, unsigned long long offset, DWORD n);
void truncated(HANDLE h);
void flushed(HANDLE h);
void renamed(const wchar_t* from, const wchar_t* to);
void deleted(const wchar_t* name);
void linked(const wchar_t* name, const wchar_t* existing);
void savedByShell(const wchar_t* path);
// SetFileInformationByHandle: the name before the call, and what the call
// did once it succeeded (a rename, a deletion, or nothing the model keeps).
struct ByHandle {
  wchar_t from[1024];
};
void beforeSetInfo(HANDLE h, ByHandle& b);
void afterSetInfo(const ByHandle& b, FILE_INFO_BY_HANDLE_CLASS c, const void* info);

// Registry: what stands before a change, kept to be put back.
enum class RegChange { value, createKey, deleteKey };
void beforeReg(RegChange what, HKEY key, const wchar_t* sub);
void regFlushed(HKEY key);

// Takes back what the power failure loses; the caller then ends the
// process. `report` gets one line per file it damages.
void cut(bool empty, void (*report)(const char* what, const wchar_t* path));

}  // namespace rolva_faults::power
