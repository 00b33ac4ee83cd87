// Rolva demo: the passenger-and-driver window, or with --admin the
// administration console. Keeps a little user data in %AppData%\Rolva and
// %LocalAppData%\Rolva, and closes on WM_CLOSE.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstring>
#include <string>

#include "product/identity.h"

namespace {

// closeApp finds the running copies by these class names, so they must stay equal to
// appWindowClasses in constants.h; a name changed only here would leave that window unasked.
const wchar_t* appClass = L"RolvaAppWindow";
const wchar_t* adminClass = L"RolvaAdminWindow";
// Set by wWinMain before the window exists, then read by proc at each WM_PAINT.
const wchar_t* text = L"";

// Rewrites the file from scratch at every start, as CREATE_ALWAYS drops the old content. A failure
// is silent and the program goes on without the file.
void touchData(const wchar_t* var, const wchar_t* file, const char* content) {
  wchar_t base[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(var, base, MAX_PATH);
  // 0 means the variable could not be read; MAX_PATH or more is the size needed, and then base
  // holds no usable path.
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring dir = std::wstring(base) + L"\\Rolva";
  CreateDirectoryW(dir.c_str(), nullptr);
  HANDLE h = CreateFileW((dir + L"\\" + file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put;
  WriteFile(h, content, static_cast<DWORD>(strlen(content)), &put, nullptr);
  CloseHandle(h);
}

LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r;
      GetClientRect(w, &r);
      DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(w, &ps);
      return 0;
    }
    // WM_CLOSE has no case of its own: DefWindowProcW answers it by destroying the window, which
    // brings control here, and the quit message then ends the loop in wWinMain.
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool admin = false;
  for (int i = 1; argv && i < argc; ++i)
    if (lstrcmpiW(argv[i], L"--admin") == 0) admin = true;
  if (argv) LocalFree(argv);

  if (admin) {
    // The console's identity, the same as its link's: its windows group
    // with that link on the taskbar, not with the passenger application.
    const char* id = product::adminAppUserModelID;
    // Must come before the window is created, so that the taskbar sees the identity from the
    // start. The id is widened char by char, which holds for ASCII only.
    SetCurrentProcessExplicitAppUserModelID(std::wstring(id, id + strlen(id)).c_str());
  }

  touchData(L"APPDATA", L"settings.ini", "[rolva]\nrate_per_km=25\n");
  touchData(L"LOCALAPPDATA", L"trips.cache", "trips=0\n");

  const wchar_t* cls = admin ? adminClass : appClass;
  text = admin ? L"Это Админка Rolva: водители, поездки, расчёты и правила"
               : L"Это приложение Rolva для пассажира и водителя";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(admin ? 2 : 1));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, cls, admin ? L"Rolva — Админка" : L"Rolva — пассажир и водитель", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 640, 400, nullptr, nullptr, inst, nullptr);
  if (!w) return 1;
  ShowWindow(w, show);
  UpdateWindow(w);
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error, so the comparison with 0 ends the loop
  // on both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
