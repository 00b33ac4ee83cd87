// Measures from outside how long an update keeps the program closed: starts
// the installed program with its window hidden (Wine's X11 driver, with no
// window manager on the display, waits 2 s for a shown window to be
// withdrawn before it destroys it; no Windows desktop makes a closing
// program wait so), waits for its window, starts the setup, and polls
// about every millisecond for two moments, counted from the setup's start:
//   closed  the program's window is gone (DefWindowProc destroys it as soon
//           as it handles WM_CLOSE, so this trails the close request only by
//           the message's delivery; the process exits later);
//   placed  the program's name holds a file of the new size.
// The caller makes the installed file's size differ from the new one (it
// appends bytes after the image, which Windows does not load). The name is
// polled by its attributes, without opening it: an open handle would make
// a setup's move onto the name fail. A poll asks the window server one
// question (is the window still there) so that the setup it times, which
// shares that server, is slowed as little as can be; the exits of the
// program and of the setup are waited for by threads of their own. After
// the setup exits the file is opened once to tell whether it is another
// file than before (moved into place) or the same file rewritten.
// Beside the polls, a thread looks at the name's attributes as fast as it
// can from the setup's start to its exit and counts the looks that found
// nothing there: a shortcut clicked at such a moment would not start.
//   downtime_probe.exe <program> <new size> <setup> [setup arguments...]
// Prints one line of key=value pairs; exit 0 when both moments were seen and
// the setup exited 0.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const wchar_t* appClass = L"RolvaAppWindow";
const DWORD limitMs = 120000;

double nowMs() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1000.0 / double(freq.QuadPart);
}

// -1 when the name holds nothing (or a folder).
long long sizeAt(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a)) return -1;
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return (static_cast<long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

bool identity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok;
}

std::wstring quoted(const wchar_t* arg) {
  if (*arg && !wcspbrk(arg, L" \t\"")) return arg;
  std::wstring out = L"\"";
  for (const wchar_t* p = arg; *p; ++p) {
    if (*p == L'"') out += L'\\';
    out += *p;
  }
  return out + L"\"";
}

bool start(std::wstring cmd, const wchar_t* dir, WORD show, PROCESS_INFORMATION& pi) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = show;
  return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir, &si, &pi);
}

HWND appWindow(DWORD pid) {
  for (HWND w = FindWindowW(appClass, nullptr); w; w = FindWindowExW(nullptr, w, appClass, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

struct exitWatch {
  HANDLE process;
  double start;
  volatile double at = -1;  // ms from start
};

DWORD WINAPI watchExit(void* arg) {
  auto* w = static_cast<exitWatch*>(arg);
  WaitForSingleObject(w->process, INFINITE);
  w->at = nowMs() - w->start;
  return 0;
}

// Looks at the name without pause until stop is set: how many looks, how
// many of them found nothing, and the longest stretch without a file, from
// the last look that found one to the next.
struct nameWatch {
  const wchar_t* path;
  double start;
  volatile bool stop = false;
  long looks = 0, missing = 0;
  double longestMissingMs = 0;
};

DWORD WINAPI watchName(void* arg) {
  auto* w = static_cast<nameWatch*>(arg);
  double lastSeen = nowMs() - w->start, missingSince = -1;
  while (!w->stop) {
    const DWORD attr = GetFileAttributesW(w->path);
    const double t = nowMs() - w->start;
    ++w->looks;
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) {
      ++w->missing;
      if (missingSince < 0) missingSince = lastSeen;
    } else {
      if (missingSince >= 0 && t - missingSince > w->longestMissingMs) w->longestMissingMs = t - missingSince;
      missingSince = -1;
      lastSeen = t;
    }
  }
  return 0;
}

int fail(const char* what, PROCESS_INFORMATION* app) {
  std::printf("error=%s\n", what);
  std::fflush(stdout);
  if (app && app->hProcess) TerminateProcess(app->hProcess, 1);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: downtime_probe program new-size setup [arguments...]\n");
    return 2;
  }
  const wchar_t* program = argv[1];
  const long long newSize = _wtoi64(argv[2]);
  std::wstring setupCmd;
  for (int i = 3; i < argc; ++i) setupCmd += (i > 3 ? L" " : L"") + quoted(argv[i]);
  std::wstring dir = program;
  dir.resize(dir.find_last_of(L"\\/") == std::wstring::npos ? 0 : dir.find_last_of(L"\\/"));

  const long long oldSize = sizeAt(program);
  if (oldSize < 0) return fail("program-missing", nullptr);
  if (oldSize == newSize) return fail("old-size-equals-new", nullptr);
  BY_HANDLE_FILE_INFORMATION before;
  if (!identity(program, before)) return fail("program-unreadable", nullptr);

  PROCESS_INFORMATION app{};
  if (!start(quoted(program), dir.empty() ? nullptr : dir.c_str(), SW_HIDE, app))
    return fail("app-not-started", nullptr);
  WaitForInputIdle(app.hProcess, 10000);
  const double waitFrom = nowMs();
  HWND window;
  while (!(window = appWindow(app.dwProcessId))) {
    if (nowMs() - waitFrom > 10000) return fail("app-window-not-seen", &app);
    Sleep(1);
  }

  PROCESS_INFORMATION setup{};
  const double t0 = nowMs();
  if (!start(setupCmd, nullptr, SW_SHOWNORMAL, setup)) return fail("setup-not-started", &app);
  exitWatch appExit{app.hProcess, t0}, setupExit{setup.hProcess, t0};
  for (exitWatch* w : {&appExit, &setupExit}) CloseHandle(CreateThread(nullptr, 0, watchExit, w, 0, nullptr));
  nameWatch name{program, t0};
  HANDLE nameThread = CreateThread(nullptr, 0, watchName, &name, 0, nullptr);
  if (!nameThread) return fail("name-watch-not-started", &app);
  double closed = -1, placed = -1, maxGap = 0, last = 0;
  bool placedFirst = false;
  long polls = 0;
  for (bool done = false;;) {
    const double t = nowMs() - t0;
    if (t - last > maxGap) maxGap = t - last;
    last = t;
    ++polls;
    if (closed < 0 && !IsWindow(window)) closed = t;
    if (placed < 0 && sizeAt(program) == newSize) {
      placed = t;
      placedFirst = closed < 0 && appExit.at < 0;
    }
    if (done) break;  // one more look after the setup's exit
    done = setupExit.at >= 0;
    if (t > limitMs) return fail("setup-did-not-exit", &app);
    if (!done) Sleep(1);
  }
  name.stop = true;
  WaitForSingleObject(nameThread, INFINITE);
  CloseHandle(nameThread);
  DWORD rc = 1;
  GetExitCodeProcess(setup.hProcess, &rc);
  if (WaitForSingleObject(app.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(app.hProcess, 1);

  BY_HANDLE_FILE_INFORMATION after;
  int moved = -1;
  if (identity(program, after))
    moved = after.nFileIndexHigh != before.nFileIndexHigh || after.nFileIndexLow != before.nFileIndexLow;
  // The window is gone by the time the process has exited: a poll that came
  // late is corrected by the exit, which a thread saw as it happened.
  if (appExit.at >= 0 && (closed < 0 || appExit.at < closed)) closed = appExit.at;
  std::printf("closed_ms=%.2f app_exit_ms=%.2f placed_ms=%.2f setup_exit_ms=%.2f setup_rc=%lu moved=%d "
              "placed_before_close=%d polls=%ld max_gap_ms=%.2f name_looks=%ld name_missing_looks=%ld "
              "name_missing_ms=%.3f\n",
              closed, double(appExit.at), placed, double(setupExit.at), rc, moved, placedFirst ? 1 : 0, polls,
              maxGap, name.looks, name.missing, name.longestMissingMs);
  std::fflush(stdout);
  return closed >= 0 && placed >= 0 && rc == 0 ? 0 : 1;
}
