/*
 * Builds full paths to programs in Windows' own folders and starts a program in the background. A
 * path from either lookup can go straight to the start, which checks it again, so a failed lookup
 * (an empty string) ends there as an error value. The start opens the null device, lists the
 * handles to pass on, creates the process and closes its own handles to it without waiting.
 */
#include "system_program.h"

#include <windows.h>

#include <vector>

#include "path.h"
#include "win/handle.h"
#include "win/utf16.h"

namespace setup {

namespace {

std::string inFolder(UINT (WINAPI* folder)(LPWSTR, UINT), const std::string& name) {
  wchar_t buf[MAX_PATH + 1];
  // On success the count excludes the terminating null; when the buffer is too short it is the
  // size needed, null included. With 261 elements a path of 260 characters returns 260 and fits,
  // while one of 261 returns 262 and is refused.
  UINT n = folder(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  std::string dir = win::fromUtf16(std::wstring_view(buf, n));
  if (!isFullyQualified(dir)) return {};
  return joinPath(dir, name);
}

}  // namespace

std::string systemProgram(const std::string& name) { return inFolder(GetSystemDirectoryW, name); }

std::string windowsProgram(const std::string& name) { return inFolder(GetWindowsDirectoryW, name); }

win::Error startHidden(const std::string& program, const std::string& cmdline, const std::string& dir,
                       const std::wstring& env, void* input) {
  if (!isFullyQualified(program)) return win::Error::Win(ERROR_BAD_PATHNAME);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win::Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr));
  if (!nul) return win::Error::Last();
  HANDLE nulHandle = nul.Get();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = si.hStdOutput = si.hStdError = nulHandle;
  if (input) si.hStdInput = input;

  // The null device (and the given input) are the only handles the program
  // inherits: a pipe that this process got from a script must not stay
  // open in it.
  STARTUPINFOEXW six{};
  six.StartupInfo = si;
  six.StartupInfo.cb = sizeof six;
  SIZE_T size = 0;
  // This call fails by design and only reports the bytes that a list of one attribute takes.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrs(size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  // The attribute keeps a pointer to this array, so it has to live until the process is created.
  HANDLE inherited[2] = {nulHandle, static_cast<HANDLE>(input)};
  bool listed = size && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                          (input ? 2 : 1) * sizeof(HANDLE), nullptr, nullptr);
  if (listed) six.lpAttributeList = list;

  std::wstring cmd = win::Utf16(cmdline).str();  // verbatim, nothing added
  // CreateProcessW takes both buffers as writable and may change the command line, so each is a
  // copy.
  std::wstring envCopy = env;
  DWORD flags = CREATE_NO_WINDOW | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT) |
                (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  // The program by its full path (lpApplicationName): nothing is searched for.
  BOOL ok = CreateProcessW(win::Utf16(program), cmd.data(), nullptr, nullptr, TRUE, flags,
                           env.empty() ? nullptr : envCopy.data(), dir.empty() ? nullptr : win::Utf16(dir).c_str(),
                           listed ? &six.StartupInfo : &si, &pi);
  // Read before the list is deleted, since a later call may overwrite the thread's last error.
  win::Error err = ok ? win::Error() : win::Error::Last();
  if (listed) DeleteProcThreadAttributeList(list);
  if (err) return err;
  win::Handle thread(pi.hThread), process(pi.hProcess);
  return {};
}

}  // namespace setup
