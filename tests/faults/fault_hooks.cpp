// The counter behind the wrappers of fault_hooks.h, in the fault-injection
// build of the setup only. It reads its instruction from the environment
// once, at start:
//   ROLVA_FAULT=kill:N         the process ends (TerminateProcess on itself,
//                              no clean-up of any kind) just before the Nth
//                              call that changes the machine;
//   ROLVA_FAULT=fail:N:CODE    the Nth such call fails with Windows error
//                              CODE, as the call reports a failure, and is
//                              not made;
//   ROLVA_FAULT=power:N        the run ends just before the Nth such call
//   ROLVA_FAULT=power:end      (or just after the run's last call, as it
//                              exits)
//   ROLVA_FAULT=power:N:empty  as a power failure ends it: what the
//                              power-cut model (power_cut.h) kept is taken
//                              back (file data since the file's last flush
//                              reads as zeros, or with ":empty" a fresh file
//                              is left empty; registry changes since the
//                              last RegFlushKey are undone), then the
//                              process ends as for a kill. One line
//                              "cut <what> <path>" per file it damaged is
//                              appended to the report;
//   ROLVA_FAULT_BARRIERS=off   every flush (FlushFileBuffers, RegFlushKey)
//                              is counted as made and reported as done,
//                              but neither made nor told to the power-cut
//                              model: the same run without its barriers,
//                              to see which cut each barrier closes;
//   ROLVA_FAULT_REPORT=<file>  one line is appended for every such call,
//                              "<n> <call> <what>[ <action>]", so that a
//                              driver knows how many calls a run made and
//                              which one was the Nth.
// Without ROLVA_FAULT every call runs and is only counted.
#include <windows.h>
#include <shellapi.h>
#include <cstring>

#include "power_cut.h"
#include "win/procs.h"

namespace rolva_faults {

bool barriersOff();
unsigned long before(const char* call, const wchar_t* what);
unsigned long beforeOnHandle(const char* call, HANDLE file);
BOOL setInformationCounted(HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD n);
BOOL moveCounted(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL hardLinkCounted(LPCWSTR name, LPCWSTR existing, LPSECURITY_ATTRIBUTES sa);

namespace {

// The exit code of a run ended at its Nth call.
const UINT killedExitCode = 86;

enum class Mode { count, kill, fail, power };

struct Plan {
  Mode mode = Mode::count;
  unsigned long at = 0, code = 0;
  bool empty = false;  // power: a fresh file is left empty rather than zeroed
  bool atEnd = false;  // power: at the run's end
  bool noBarriers = false;  // ROLVA_FAULT_BARRIERS=off
  wchar_t report[1024] = {};
  LONG made = 0;
  SRWLOCK lock = SRWLOCK_INIT;
  void* realShellExecuteEx = nullptr;
  void* realNtDeleteKey = nullptr;
};
Plan plan;

unsigned long number(const wchar_t*& p) {
  unsigned long n = 0;
  while (*p >= L'0' && *p <= L'9') n = n * 10 + static_cast<unsigned long>(*p++ - L'0');
  return n;
}

void appendUtf8(char* out, size_t cap, size_t& len, const wchar_t* w) {
  if (!w) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out + len, static_cast<int>(cap - len), nullptr, nullptr);
  if (n > 0) len += static_cast<size_t>(n) - 1;
}

void appendText(char* out, size_t cap, size_t& len, const char* s) {
  while (s && *s && len + 1 < cap) out[len++] = *s++;
  out[len] = 0;
}

void appendNumber(char* out, size_t cap, size_t& len, unsigned long n) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  while (k && len + 1 < cap) out[len++] = digits[--k];
  out[len] = 0;
}

void report(unsigned long n, const char* call, const wchar_t* what, const char* action) {
  if (!plan.report[0]) return;
  char line[2400];
  size_t len = 0;
  line[0] = 0;
  appendNumber(line, sizeof line, len, n);
  appendText(line, sizeof line, len, " ");
  appendText(line, sizeof line, len, call);
  appendText(line, sizeof line, len, " ");
  appendUtf8(line, sizeof line - 64, len, what);
  if (action) {
    appendText(line, sizeof line, len, " ");
    appendText(line, sizeof line, len, action);
  }
  appendText(line, sizeof line, len, "\n");
  HANDLE f = CreateFileW(plan.report, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(f, line, static_cast<DWORD>(len), &put, nullptr);
  CloseHandle(f);
}

void reportCut(const char* what, const wchar_t* path) {
  if (!plan.report[0]) return;
  char line[2400];
  size_t len = 0;
  line[0] = 0;
  appendText(line, sizeof line, len, "cut ");
  appendText(line, sizeof line, len, what);
  appendText(line, sizeof line, len, " ");
  appendUtf8(line, sizeof line - 64, len, path);
  appendText(line, sizeof line, len, "\n");
  HANDLE f = CreateFileW(plan.report, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(f, line, static_cast<DWORD>(len), &put, nullptr);
  CloseHandle(f);
}

BOOL WINAPI shellExecuteEx(SHELLEXECUTEINFOW* info) {
  if (unsigned long code = before("ShellExecuteExW", info ? info->lpFile : nullptr)) {
    SetLastError(code);
    return FALSE;
  }
  const BOOL ok = reinterpret_cast<BOOL(WINAPI*)(SHELLEXECUTEINFOW*)>(plan.realShellExecuteEx)(info);
  power::ended();
  return ok;
}

// The changing calls that the shell layer makes through its procedure table
// (renames, deletes and attributes by handle, moves, second names, flushes), counted
// like the direct ones.
BOOL WINAPI setInformation(HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD n) {
  return setInformationCounted(h, c, info, n);
}
BOOL WINAPI moveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) { return moveCounted(from, to, flags); }
BOOL WINAPI createHardLink(LPCWSTR name, LPCWSTR existing, LPSECURITY_ATTRIBUTES sa) {
  return hardLinkCounted(name, existing, sa);
}
BOOL WINAPI flushFile(HANDLE h) {
  if (unsigned long code = beforeOnHandle("FlushFileBuffers", h)) {
    SetLastError(code);
    return FALSE;
  }
  const BOOL ok = barriersOff() || ::FlushFileBuffers(h);
  if (ok && !barriersOff()) power::flushed(h);
  power::ended();
  return ok;
}

// A registry key removed as itself (NtDeleteKey on an open key), reported
// by the key's full name.
LONG WINAPI deleteKey(HANDLE key) {
  using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  wchar_t name[1024] = {};
  alignas(4) unsigned char info[2048];
  ULONG got = 0;
  if (query && query(key, 3 /* KeyNameInformation */, info, sizeof info, &got) == 0) {
    ULONG len;
    memcpy(&len, info, sizeof len);
    len = len / sizeof(wchar_t) < 1023 ? len / sizeof(wchar_t) : 1023;
    memcpy(name, info + sizeof len, len * sizeof(wchar_t));
  }
  if (unsigned long code = before("NtDeleteKey", name)) {
    // The NTSTATUS of the Windows error (FACILITY_NTWIN32), which
    // RtlNtStatusToDosError gives back as the code itself.
    return static_cast<LONG>(0xC0070000u | (code & 0xFFFF));
  }
  power::beforeReg(power::RegChange::deleteKey, static_cast<HKEY>(key), nullptr);
  const LONG status = reinterpret_cast<LONG(WINAPI*)(HANDLE)>(plan.realNtDeleteKey)(key);
  power::ended();
  return status;
}

// Read once, before the setup's own code runs (a static constructor).
struct Start {
  Start() {
    wchar_t order[64] = {};
    DWORD n = GetEnvironmentVariableW(L"ROLVA_FAULT", order, 64);
    if (n && n < 64) {
      const wchar_t* p = order;
      if (p[0] == L'k' && p[1] == L'i' && p[2] == L'l' && p[3] == L'l' && p[4] == L':') {
        p += 5;
        plan.mode = Mode::kill;
        plan.at = number(p);
      } else if (p[0] == L'f' && p[1] == L'a' && p[2] == L'i' && p[3] == L'l' && p[4] == L':') {
        p += 5;
        plan.mode = Mode::fail;
        plan.at = number(p);
        if (*p == L':') ++p;
        plan.code = number(p);
      } else if (p[0] == L'p' && p[1] == L'o' && p[2] == L'w' && p[3] == L'e' && p[4] == L'r' && p[5] == L':') {
        p += 6;
        plan.mode = Mode::power;
        if (lstrcmpW(p, L"end") == 0) plan.atEnd = true;
        plan.at = number(p);
        plan.empty = lstrcmpW(p, L":empty") == 0;
        power::start();
      }
    }
    wchar_t barriers[8] = {};
    n = GetEnvironmentVariableW(L"ROLVA_FAULT_BARRIERS", barriers, 8);
    plan.noBarriers = n && n < 8 && lstrcmpiW(barriers, L"off") == 0;
    n = GetEnvironmentVariableW(L"ROLVA_FAULT_REPORT", plan.report, 1024);
    if (n >= 1024) plan.report[0] = 0;
    // The shell's start of a program is reached through the procedure table.
    if (win::Find(win::procs::ShellExecuteExW).ok()) {
      plan.realShellExecuteEx = win::procs::ShellExecuteExW.addr;
      win::Preset(win::procs::ShellExecuteExW, reinterpret_cast<void*>(&shellExecuteEx));
    }
    win::Preset(win::procs::SetFileInformationByHandle, reinterpret_cast<void*>(&setInformation));
    win::Preset(win::procs::MoveFileExW, reinterpret_cast<void*>(&moveFileEx));
    win::Preset(win::procs::CreateHardLinkW, reinterpret_cast<void*>(&createHardLink));
    if (win::Find(win::procs::NtDeleteKey).ok()) {
      plan.realNtDeleteKey = win::procs::NtDeleteKey.addr;
      win::Preset(win::procs::NtDeleteKey, reinterpret_cast<void*>(&deleteKey));
    }
    win::Preset(win::procs::FlushFileBuffers, reinterpret_cast<void*>(&flushFile));
  }
};
Start start;

}  // namespace

bool barriersOff() { return plan.noBarriers; }

unsigned long before(const char* call, const wchar_t* what) {
  AcquireSRWLockExclusive(&plan.lock);
  const unsigned long n = static_cast<unsigned long>(++plan.made);
  const bool hit = plan.mode != Mode::count && n == plan.at;
  report(n, call, what,
         hit ? (plan.mode == Mode::kill ? "kill" : plan.mode == Mode::power ? "power" : "fail") : nullptr);
  if (hit && plan.mode == Mode::kill) {
    // As a kill ends a process: at once, and nothing of it runs any more.
    TerminateProcess(GetCurrentProcess(), killedExitCode);
  }
  if (hit && plan.mode == Mode::power) {
    // No call starts any more (the lock stays taken); those under way end,
    // then what the disk had not received is taken back.
    power::cut(plan.empty, &reportCut);
    TerminateProcess(GetCurrentProcess(), killedExitCode);
  }
  if (!hit) power::began();
  ReleaseSRWLockExclusive(&plan.lock);
  return hit ? plan.code : 0;
}

void atEnd() {
  if (plan.mode != Mode::power || !plan.atEnd) return;
  AcquireSRWLockExclusive(&plan.lock);
  report(static_cast<unsigned long>(plan.made) + 1, "ExitProcess", L"", "power");
  power::cut(plan.empty, &reportCut);
  TerminateProcess(GetCurrentProcess(), killedExitCode);
}

BOOL setInformationCounted(HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD n) {
  if (unsigned long code = beforeOnHandle("SetFileInformationByHandle", h)) {
    SetLastError(code);
    return FALSE;
  }
  power::ByHandle b;
  power::beforeSetInfo(h, b);
  const BOOL ok = ::SetFileInformationByHandle(h, c, info, n);
  if (ok) power::afterSetInfo(b, c, info);
  power::ended();
  return ok;
}

BOOL moveCounted(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (unsigned long code = before("MoveFileExW", from)) {
    SetLastError(code);
    return FALSE;
  }
  const BOOL ok = ::MoveFileExW(from, to, flags);
  if (ok && to) power::renamed(from, to);
  if (ok && !to && !(flags & MOVEFILE_DELAY_UNTIL_REBOOT)) power::deleted(from);
  power::ended();
  return ok;
}

BOOL hardLinkCounted(LPCWSTR name, LPCWSTR existing, LPSECURITY_ATTRIBUTES sa) {
  if (unsigned long code = before("CreateHardLinkW", name)) {
    SetLastError(code);
    return FALSE;
  }
  const BOOL ok = ::CreateHardLinkW(name, existing, sa);
  if (ok) power::linked(name, existing);
  power::ended();
  return ok;
}

unsigned long beforeOnHandle(const char* call, HANDLE file) {
  wchar_t path[1024];
  DWORD n = GetFinalPathNameByHandleW(file, path, 1024, FILE_NAME_NORMALIZED);
  if (!n || n >= 1024) path[0] = 0;
  return before(call, path);
}

unsigned long beforeOnKey(const char* call, HKEY key, const wchar_t* what) {
  (void)key;
  return before(call, what ? what : L"(default)");
}

}  // namespace rolva_faults
