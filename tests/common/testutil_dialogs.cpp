// Dialogs: fake task dialogs and message boxes in the shell layer's
// procedure table, and real windows on the (virtual) screen.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace testutil {

using win::fromUtf16;
using win::Utf16;

// Looks before it tests the time, so a timeout of 0 still gives one look. The window need not be
// visible, and null means it never came.
HWND waitWindow(const wchar_t* cls, DWORD timeoutMs) {
  DWORD startTick = GetTickCount();
  for (;;) {
    if (HWND w = FindWindowW(cls, nullptr)) return w;
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms.
    if (GetTickCount() - startTick > timeoutMs) return nullptr;
    Sleep(50);
  }
}

bool waitNoWindow(const wchar_t* cls, DWORD timeoutMs) {
  return waitFor([&] { return !FindWindowW(cls, nullptr); }, timeoutMs);
}

// ---- fake dialogs ----------------------------------------------------------

namespace {

// The faked functions get no context argument, so they find their recorder here. Only one
// FakeDialogs may live at a time, because a second one takes over the pointer and either
// destructor clears it.
FakeDialogs* activeFake = nullptr;

// Copied with memcpy because the packed fields are not aligned: an 8-byte value sits at offset 4,
// for one.
template <class T>
T at(const unsigned char* p, size_t offset) {
  T v;
  memcpy(&v, p + offset, sizeof v);
  return v;
}

// Keeps a null pointer apart from an empty string, so a test can tell a field left out from a
// blank one.
std::optional<std::string> text(const wchar_t* w) {
  if (!w) return std::nullopt;
  return fromUtf16(w);
}

// Reads the configuration by the byte offsets of the packed 64-bit layout, records it, then
// answers from the script entry with the same index as the call.
HRESULT WINAPI fakeTaskDialogIndirect(const void* config, int* button, int* radio, BOOL* verified) {
  FakeDialogs& f = *activeFake;
  const auto* p = static_cast<const unsigned char*>(config);
  SeenTaskDialog s;
  s.cbSize = at<uint32_t>(p, 0);
  s.parent = at<uintptr_t>(p, 4);
  s.instance = at<uintptr_t>(p, 12);
  s.flags = at<uint32_t>(p, 20);
  s.commonButtons = at<uint32_t>(p, 24);
  s.title = text(at<const wchar_t*>(p, 28));
  s.icon = at<uintptr_t>(p, 36);
  s.instruction = text(at<const wchar_t*>(p, 44));
  s.content = text(at<const wchar_t*>(p, 52));
  s.buttonCount = at<uint32_t>(p, 60);
  auto* buttons = at<const unsigned char*>(p, 64);
  s.buttonsNull = buttons == nullptr;
  // The null test keeps a count without an array from being followed. The text pointer of entry 1
  // is at 12 * 1 + 4 = 16.
  for (uint32_t i = 0; buttons && i < s.buttonCount; ++i)  // 12-byte entries: id, then text pointer
    s.buttons.push_back({at<int32_t>(buttons, 12 * i), text(at<const wchar_t*>(buttons, 12 * i + 4))});
  s.defaultButton = at<int32_t>(p, 72);
  s.verification = text(at<const wchar_t*>(p, 92));
  s.footer = text(at<const wchar_t*>(p, 132));
  s.restZero = true;
  for (size_t off : {76, 88, 156})  // cRadioButtons, nDefaultRadioButton, cxWidth
    if (at<uint32_t>(p, off) != 0) s.restZero = false;
  // pRadioButtons, the three expanded texts, footer icon, callback and its data
  for (size_t off : {80, 100, 108, 116, 124, 140, 148})
    if (at<uint64_t>(p, off) != 0) s.restZero = false;
  // Must be read before the scripted answer is written through the same pointers below. A null
  // result pointer counts as not zero.
  s.resultsZero = button && radio && verified && *button == 0 && *radio == 0 && *verified == 0;
  f.taskDialogs.push_back(std::move(s));

  // This call is already recorded, so the third call has n = 2 and takes the third answer. Past
  // the end of the script the call is counted and fails, with the results left untouched.
  size_t n = f.taskDialogs.size() - 1;
  if (n >= f.taskScript.size()) {
    ++f.unscripted;
    return E_UNEXPECTED;
  }
  const auto& a = f.taskScript[n];
  if (button) *button = a.button;
  if (verified) *verified = a.verified;
  return a.hr;
}

int WINAPI fakeMessageBoxW(HWND owner, LPCWSTR body, LPCWSTR caption, UINT flags) {
  FakeDialogs& f = *activeFake;
  f.messageBoxes.push_back({reinterpret_cast<uintptr_t>(owner), fromUtf16(body), fromUtf16(caption), flags});
  size_t n = f.messageBoxes.size() - 1;
  if (n >= f.boxScript.size()) {
    ++f.unscripted;
    return 0;
  }
  return f.boxScript[n];
}

}  // namespace

FakeDialogs::FakeDialogs() {
  // Set before the fakes are installed, since they dereference it without a test; the destructor
  // goes the other way round.
  activeFake = this;
  win::Preset(win::procs::TaskDialogIndirect, reinterpret_cast<void*>(&fakeTaskDialogIndirect));
  win::Preset(win::procs::MessageBoxW, reinterpret_cast<void*>(&fakeMessageBoxW));
}

FakeDialogs::~FakeDialogs() {
  win::Preset(win::procs::TaskDialogIndirect, nullptr);
  win::Preset(win::procs::MessageBoxW, nullptr);
  activeFake = nullptr;
}

// Answers are used up in the order they are queued, separately for task dialogs and message boxes.
void FakeDialogs::taskDialog(int32_t hr, int button, bool verified) { taskScript.push_back({hr, button, verified}); }
void FakeDialogs::messageBox(int result) { boxScript.push_back(result); }

std::string windowText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  int got = GetWindowTextW(w, buf.data(), n + 1);
  // Uses the count really copied, not the length asked for earlier, as the text may change between
  // the two calls. A failure gives an empty string.
  return fromUtf16(std::wstring_view(buf.data(), static_cast<size_t>(got > 0 ? got : 0)));
}

// Finds a visible top-level window of the process with exactly this title. Passing an earlier
// dialog as except lets a test wait for a second one with the same title; null excludes nothing.
HWND waitDialog(DWORD pid, const std::string& title, DWORD timeoutMs, HWND except) {
  struct Search {
    DWORD pid;
    std::string title;
    HWND except;
    HWND found = nullptr;
  } s{pid, title, except};
  DWORD startTick = GetTickCount();
  for (;;) {
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          // TRUE goes on to the next window; FALSE below ends the enumeration at the first match.
          if (owner != s.pid || w == s.except || !IsWindowVisible(w) || windowText(w) != s.title) return TRUE;
          s.found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      Sleep(300);  // let it finish drawing
      return s.found;
    }
    if (GetTickCount() - startTick > timeoutMs) return nullptr;
    Sleep(50);
  }
}

std::vector<Control> controls(HWND dialog) {
  std::vector<Control> out;
  // Nested children are listed too, not just direct ones. The call returns only after the last
  // callback, so the pointer to the local vector stays valid.
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        Control c;
        c.hwnd = w;
        wchar_t cls[128];
        GetClassNameW(w, cls, 128);
        c.cls = fromUtf16(cls);
        c.id = GetDlgCtrlID(w);
        c.style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
        c.text = windowText(w);
        GetWindowRect(w, &c.rect);
        reinterpret_cast<std::vector<Control>*>(p)->push_back(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

bool waitDestroyed(HWND w, DWORD timeoutMs) {
  return waitFor([&] { return !IsWindow(w); }, timeoutMs);
}

// Posted, not sent, so the caller is not held up while the click's handler runs, for instance in a
// modal dialog.
void click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void pressEsc(HWND dialog) {
  GUITHREADINFO gi{};
  gi.cbSize = sizeof gi;
  HWND target = dialog;
  // A real key press goes to the focused control, so that is the target; the dialog itself is used
  // when its thread has no focus window.
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gi) && gi.hwndFocus) target = gi.hwndFocus;
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, scan | 1);
  // Bit 30 says the key was down before and bit 31 that it is being released; the low 1 is the
  // repeat count.
  PostMessageW(target, WM_KEYUP, VK_ESCAPE, scan | 1 | (1LL << 30) | (1LL << 31));
}

void closeBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

bool screenshot(HWND w, const std::string& pngPath) {
  RECT r;
  if (!GetWindowRect(w, &r)) return false;
  SetForegroundWindow(w);
  Sleep(300);
  // An older picture left at this path would otherwise pass for the new one in the loop below.
  DeleteFileW(Utf16(pngPath));
  std::string out = unixPath(pngPath);
  if (out.empty()) return false;
  // The Linux program gets its arguments as written; the date chunks are
  // left out so that the same screen gives the same file.
  std::string cmd = "Z:\\usr\\bin\\import -window root -crop " + std::to_string(r.right - r.left) + "x" +
                    std::to_string(r.bottom - r.top) + "+" + std::to_string(r.left) + "+" +
                    std::to_string(r.top) + " +repage -strip -define png:exclude-chunks=date,time " + out;
  // Wine starts a Linux program but reports failure (no handle) for it, so
  // the file alone tells when the picture is there.
  if (HANDLE h = start(cmd)) CloseHandle(h);
  DWORD startTick = GetTickCount();
  // No real size is -1, so the first look can never succeed: two looks in a row must agree.
  int64_t last = -1;
  while (GetTickCount() - startTick < 20000) {
    Sleep(200);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(Utf16(pngPath), GetFileExInfoStandard, &a)) continue;
    int64_t size = (static_cast<int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    auto bytes = size > 0 ? readBytes(pngPath) : std::vector<unsigned char>{};
    // Complete once the PNG's closing IEND chunk is there and the size holds.
    static const unsigned char iend[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    bool complete = bytes.size() > 8 && memcmp(bytes.data() + bytes.size() - 8, iend, 8) == 0;
    if (complete && size == last) return true;
    last = size;
  }
  return false;
}

namespace {
// 32-bit pixels of a screen rectangle, or of an icon drawn on a background.
std::vector<DWORD> pixels(int w, int h, const std::function<void(HDC)>& paint) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height stores rows from the top down, so pixel (x, y) is at y * w + x and the first
  // one is the top left corner.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  paint(mem);
  // GDI may batch drawing calls; they must be finished before the bits are read directly.
  GdiFlush();
  std::vector<DWORD> out(static_cast<DWORD*>(bits), static_cast<DWORD*>(bits) + w * h);
  // A bitmap cannot be deleted while selected. The pixels are copied out first because deleting it
  // frees them.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}
}  // namespace

// Returns the number of pixels that differ, or -1 when no comparison could be made. The control is
// read off the screen, so anything covering it counts as a difference.
int iconDifference(HWND iconControl, const std::string& module, int id) {
  RECT r;
  if (!GetWindowRect(iconControl, &r)) return -1;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return -1;
  auto shown = pixels(w, h, [&](HDC mem) {
    HDC screen = GetDC(nullptr);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
  });
  HMODULE m = nullptr;
  if (!module.empty()) {
    m = LoadLibraryExW(Utf16(module), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return -1;
  }
  // With no module the id names a system icon, which must be loaded as shared and is therefore not
  // destroyed below.
  HICON icon = static_cast<HICON>(LoadImageW(m, MAKEINTRESOURCEW(id), IMAGE_ICON, w, h, m ? 0 : LR_SHARED));
  int diff = -1;
  if (icon) {
    // Takes the top left pixel as the dialog's colour, which holds only where the icon leaves that
    // corner transparent.
    const DWORD background = shown[0];
    auto want = pixels(w, h, [&](HDC mem) {
      // The bitmap keeps red in the high byte and RGB() in the low one, so 0x00F0E0D0 becomes
      // RGB(0xF0, 0xE0, 0xD0).
      HBRUSH b = CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF));
      RECT all{0, 0, w, h};
      FillRect(mem, &all, b);
      DeleteObject(b);
      DrawIconEx(mem, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
    });
    diff = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      int d = 0;
      for (int shift : {0, 8, 16}) d += std::abs(int((shown[i] >> shift) & 0xFF) - int((want[i] >> shift) & 0xFF));
      // Small rounding in blending is let through: channels off by 8, 8 and 8 add up to 24 and
      // pass, 9, 8 and 8 make 25 and count.
      if (d > 24) ++diff;
    }
    if (m) DestroyIcon(icon);
  }
  if (m) FreeLibrary(m);
  return diff;
}

// Matches the class name exactly, case included, and returns at once, without the drawing pause of
// waitDialog.
HWND waitWindowOf(DWORD pid, const wchar_t* cls, DWORD timeoutMs) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
  } s{pid, cls, nullptr};
  DWORD startTick = GetTickCount();
  for (;;) {
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          wchar_t name[256] = {};
          GetClassNameW(w, name, 256);
          if (owner == s->pid && IsWindowVisible(w) && wcscmp(name, s->cls) == 0) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    // On a timeout found is still null, so one return serves both outcomes.
    if (s.found || GetTickCount() - startTick > timeoutMs) return s.found;
    Sleep(50);
  }
}

}  // namespace testutil
