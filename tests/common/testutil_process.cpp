// Starting the real executables and the test's own processes and threads:
// where they are, command lines, exit codes, bounded waits, the environment.
#include <windows.h>
#include <tlhelp32.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <functional>

#include "testutil.h"
#include "win/utf16.h"

namespace testutil {

using win::fromUtf16;
using win::Utf16;

namespace {
// Locates the executables relative to the test's own file, starts them and waits for them. start
// is the base of run, and startFakeApp wraps its handle in a Child, which ends the process when it
// goes out of scope. Handles returned by start belong to the caller. The scoped classes change
// state of the whole process, the setup's path or an environment variable, and put the old value
// back, so they must nest. Process waits carry a timeout and report its expiry in their result;
// joining a Thread does not.
std::string ownDir() {
  wchar_t buf[4096];
  DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  std::string p = fromUtf16(std::wstring_view(buf, n));
  return p.substr(0, p.find_last_of('\\'));
}
}  // namespace

// One level above the test's folder: for C:\b\tests\t.exe ownDir gives C:\b\tests and this gives
// C:\b.
std::string buildDir() {
  std::string d = ownDir();
  return d.substr(0, d.find_last_of('\\'));
}
namespace {
// Empty means the setup in dist is used. There is no lock, so it should change only while no other
// thread calls setupExe.
std::string setupOverride;
}
std::string setupExe() { return setupOverride.empty() ? buildDir() + "\\dist\\Rolva-Setup.exe" : setupOverride; }
// The former value is saved before the new one is set, so nested overrides unwind in reverse
// order.
ScopedSetupExe::ScopedSetupExe(const std::string& path) : old_(setupOverride) { setupOverride = path; }
ScopedSetupExe::~ScopedSetupExe() { setupOverride = old_; }
std::string appExe() { return buildDir() + "\\app\\Rolva.exe"; }
std::string testExe(const std::string& name) { return ownDir() + "\\" + name; }

std::string q(const std::string& path) { return "\"" + path + "\""; }

// Returns a process handle the caller must close, or null. An empty cwd lets the program inherit
// the current folder.
HANDLE start(const std::string& cmdline, const std::string& cwd) {
  // CreateProcessW may write into the command line, so it needs a buffer of its own.
  std::wstring cmd = Utf16(cmdline).str();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Zeroed so that hProcess reads as null below if the call succeeds without filling it in.
  PROCESS_INFORMATION pi{};
  // Wine now and then loses a new process before its first instruction
  // (the host process dies in the loader and CreateProcess reports an
  // internal error); nothing of the started program has run then, so the
  // start is tried again.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       cwd.empty() ? nullptr : Utf16(cwd).c_str(), &si, &pi)) {
      break;
    }
    // Read before fprintf, which may change it, and set again for the caller when giving up.
    const DWORD error = GetLastError();
    fprintf(stderr, "cannot start %s: error %lu\n", cmdline.c_str(), error);
    // Other errors end the loop at once; the internal error is tried three times in all, with 100
    // ms between attempts.
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      SetLastError(error);
      return nullptr;
    }
    Sleep(100);
  }
  // Wine starts a Linux program without handles, and then leaves in hThread
  // whatever its own variable held: a handle of this process, not to close.
  if (!pi.hProcess) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Gives -1 both when the program cannot start and when it runs out of time. In the latter case it
// is terminated with code 99, which the caller does not see.
int run(const std::string& cmdline, const std::string& cwd, DWORD timeoutMs) {
  HANDLE h = start(cmdline, cwd);
  if (!h) return -1;
  if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(h, 99);
    CloseHandle(h);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return static_cast<int>(code);
}

namespace {
std::optional<std::string> getEnvVar(const std::string& name) {
  Utf16 w(name);
  DWORD n = GetEnvironmentVariableW(w, nullptr, 0);
  // Zero means the variable is not set. One set to an empty text reports 1, for the NUL, and so
  // comes back as an empty string, which lets ScopedEnv restore the two cases differently.
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  DWORD m = GetEnvironmentVariableW(w, buf.data(), n);
  // n counts the terminating NUL and m does not: for "abc" they are 4 and 3.
  buf.resize(m);
  return fromUtf16(buf);
}
}  // namespace

// An empty value removes the variable for the scope. Programs started meanwhile see the change,
// since start passes on this process's environment.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name), old_(getEnvVar(name)) {
  SetEnvironmentVariableW(Utf16(name), value.empty() ? nullptr : Utf16(value).c_str());
}
ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(Utf16(name_), old_ ? Utf16(*old_).c_str() : nullptr); }

// The condition is tested before the clock, so it is tried at least once even with a timeout of 0.
// The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
bool waitFor(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs) {
  DWORD startTick = GetTickCount();
  while (!done()) {
    if (GetTickCount() - startTick > timeoutMs) return false;
    Sleep(stepMs);
  }
  return true;
}

// A process already held is ended and closed first. o is left empty, so one Child closes the
// handle.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

// Ends a process that still runs, then waits up to five seconds, because TerminateProcess returns
// before the process is gone.
Child::~Child() {
  if (!h_) return;
  if (WaitForSingleObject(h_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(h_, 99);
    WaitForSingleObject(h_, 5000);
  }
  CloseHandle(h_);
  h_ = nullptr;
}

bool Child::exited(DWORD timeoutMs) const { return h_ && WaitForSingleObject(h_, timeoutMs) == WAIT_OBJECT_0; }

namespace {
// A FILETIME counts units of 100 ns, so 10000 make a millisecond; 25000 units give 2, the rest
// being dropped.
uint64_t ms(const FILETIME& ft) { return ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000; }
}  // namespace

uint64_t clockMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ms(ft);
}

// On the same scale as clockMs, so the two can be compared. 0 means still running or unreadable;
// the exit time has no meaning before the process has ended.
uint64_t exitTimeMs(HANDLE process) {
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return 0;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return ms(exited);
}

Child startFakeApp(const std::string& switches, const std::string& exe) {
  std::string program = testExe("fake_app.exe");
  if (!exe.empty()) {
    if (!CopyFileW(Utf16(program), Utf16(exe), FALSE)) return Child();
    program = exe;
  }
  // The program is told to create this file, and its appearance is what shows that it is up. An
  // existing file at exe is overwritten by the copy above.
  std::string ready = scratchDir("ready") + "\\ready";
  Child child(start(q(program) + " " + switches + " /ready=" + q(ready)));
  if (child && !waitExists(ready, 20000)) return Child();
  // Cuts the six characters of "\ready", leaving the scratch folder, which is no longer needed.
  removeTree(ready.substr(0, ready.size() - 6));
  return child;
}

// Direct children only: a grandchild carries its own parent's id.
std::vector<std::string> childProcesses(DWORD pid) {
  std::vector<std::string> names;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size is set.
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ParentProcessID == pid) names.push_back(fromUtf16(e.szExeFile));
  CloseHandle(snap);
  return names;
}

// Unlike run, this neither ends the process on a timeout nor closes the handle.
int waitExit(HANDLE process, DWORD timeoutMs) {
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

std::vector<DWORD> processesNamed(const std::string& exeName) {
  std::vector<DWORD> pids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (CompareStringOrdinal(e.szExeFile, -1, Utf16(exeName), -1, TRUE) == CSTR_EQUAL) pids.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return pids;
}

// The new thread works through this pointer, so the object must stay where it is until join. fn_
// is set before the thread is created.
Thread::Thread(std::function<void()> fn) : fn_(std::move(fn)) {
  h_ = CreateThread(
      nullptr, 0,
      [](void* self) -> DWORD {
        static_cast<Thread*>(self)->fn_();
        return 0;
      },
      this, 0, nullptr);
  if (!h_) fn_();  // no thread: run it here
}

// Waits for the thread before fn_ is destroyed under it.
Thread::~Thread() { join(); }

void Thread::join() {
  if (!h_) return;
  WaitForSingleObject(h_, INFINITE);
  CloseHandle(h_);
  h_ = nullptr;
}

std::string userSid() {
  // The SID is stored behind the TOKEN_USER in the same buffer and User.Sid points to it, hence
  // the extra room and the alignment.
  alignas(TOKEN_USER) unsigned char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(GetCurrentProcessToken(), TokenUser, buf, sizeof buf, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) return {};
  std::string out = fromUtf16(text);
  LocalFree(text);
  return out;
}

std::string userRunGuard() { return "Global\\Rolva.Setup.Run." + userSid(); }

// Any cmd.exe in the process list counts, whoever started it, so an open console unrelated to the
// test holds the wait until the timeout.
bool waitNoInterpreter(DWORD timeoutMs) {
  return waitFor(
      [] {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return true;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        bool running = false;
        for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
          if (_wcsicmp(e.szExeFile, L"cmd.exe") == 0) running = true;
        CloseHandle(snap);
        return !running;
      },
      timeoutMs, 100);
}

}  // namespace testutil
