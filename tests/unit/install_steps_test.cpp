// The install flow's own small operations: default folder, known folders,
// starting the program, and a declined confirmation.
#include <windows.h>
#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "constants.h"
#include "elevation.h"
#include "fs.h"
#include "install.h"
#include "known_folders.h"
#include "path.h"
#include "run_guard.h"
#include "log.h"
#include "testutil.h"
#include "win/format.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

// Sets an environment variable for the life of the object.
struct EnvVar {
  std::wstring name;
  std::optional<std::wstring> old;
  EnvVar(const wchar_t* n, const wchar_t* value) : name(n) {
    wchar_t buf[4096];
    DWORD len = GetEnvironmentVariableW(n, buf, 4096);
    if (len > 0 && len < 4096) old = std::wstring(buf, len);
    SetEnvironmentVariableW(n, value);
  }
  ~EnvVar() { SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr); }
};

// The per-user program folder as the shell gives it without making it.
std::string userProgramFiles() {
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_UserProgramFiles, KF_FLAG_DONT_VERIFY, nullptr, &p);
  std::string path = SUCCEEDED(hr) && p ? win::fromUtf16(p) : std::string();
  CoTaskMemFree(p);
  return path;
}

}  // namespace

TEST(InstallSteps, KnownFolder) {
  EXPECT_EQ(setup::knownFolder(FOLDERID_Programs), programsDir());
  EXPECT_EQ(setup::knownFolder(FOLDERID_Desktop), desktopDir());
  const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(setup::knownFolder(unknown), "");
}

TEST(InstallSteps, DefaultDirOnlyFromAFullPath) {
  if (const std::string root = userProgramFiles(); !root.empty()) {
    EXPECT_EQ(setup::defaultDir(), root + "\\Rolva");
    GTEST_SKIP() << "the per-user program folder is known here; the fallback is not reached";
  }
  // Wine 8 cannot give FOLDERID_UserProgramFiles: LOCALAPPDATA decides, and
  // only a fully qualified value; otherwise there is no default folder.
  const struct {
    const wchar_t* local;
    const char* want;
  } cases[] = {
      {L"C:\\Profile\\Local", "C:\\Profile\\Local\\Programs\\Rolva"},
      {L"\\\\server\\share\\Local", "\\\\server\\share\\Local\\Programs\\Rolva"},
      {L"", ""},
      {L"Local", ""},
      {L"C:Local", ""},
      {L"\\Users\\me\\Local", ""},
  };
  for (const auto& c : cases) {
    EnvVar v(L"LOCALAPPDATA", c.local);
    EXPECT_EQ(setup::defaultDir(), c.want) << win::fromUtf16(c.local);
  }
  EXPECT_EQ(setup::defaultDir(), defaultInstallDir());
}

namespace {

struct Started {
  std::optional<std::wstring> file, params, dir;
};
std::vector<Started> started;
std::wstring windowsFolder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n);
}
std::optional<std::wstring> opt(LPCWSTR s) { return s ? std::optional<std::wstring>(s) : std::nullopt; }
DWORD refusal = 0;  // what the shell answers; 0: it starts the program
BOOL WINAPI fakeShellExecuteEx(SHELLEXECUTEINFOW* info) {
  started.push_back({opt(info->lpFile), opt(info->lpParameters), opt(info->lpDirectory)});
  if (refusal) {
    SetLastError(refusal);
    return FALSE;
  }
  return TRUE;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    started.clear();
    refusal = 0;
    win::Preset(win::procs::ShellExecuteExW, reinterpret_cast<void*>(&fakeShellExecuteEx));
  }
  void TearDown() override { win::Preset(win::procs::ShellExecuteExW, nullptr); }
};

}  // namespace

TEST_F(Launch, Ordinary) {
  ASSERT_FALSE(setup::launch("C:\\Apps\\Rolva\\Rolva.exe", "C:\\Apps\\Rolva", false));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].file, L"C:\\Apps\\Rolva\\Rolva.exe");
  EXPECT_EQ(started[0].params, std::nullopt);
  EXPECT_EQ(started[0].dir, L"C:\\Apps\\Rolva");
}

// Explorer comes from the Windows folder, whatever SystemRoot says.
TEST_F(Launch, ElevatedGoesThroughExplorer) {
  for (const wchar_t* root : {L"C:\\Windows", L"", L"sub", L"C:\\nowhere"}) {
    EnvVar v(L"SystemRoot", *root ? root : nullptr);
    ASSERT_FALSE(setup::launch("C:\\Apps\\Rolva\\Rolva.exe", "C:\\Apps\\Rolva", true));
  }
  ASSERT_EQ(started.size(), 4u);
  for (const Started& s : started) {
    EXPECT_EQ(s.file, windowsFolder() + L"\\explorer.exe");
    EXPECT_EQ(s.params, L"\"C:\\Apps\\Rolva\\Rolva.exe\"");
    EXPECT_EQ(s.dir, std::nullopt);
  }
}

TEST_F(Launch, ElevationOfThisProcess) {
  // The setup asks for no elevation; under Wine it runs with the token's own
  // answer, and launch follows it.
  TOKEN_ELEVATION e{};
  DWORD size = 0;
  bool elevated = GetTokenInformation(GetCurrentProcessToken(), TokenElevation, &e, sizeof e, &size) && size == 4 &&
                  e.TokenIsElevated;
  EXPECT_EQ(setup::isElevated(), elevated);
  ASSERT_FALSE(setup::launch("C:\\R\\Rolva.exe", "C:\\R"));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].file, elevated ? windowsFolder() + L"\\explorer.exe" : L"C:\\R\\Rolva.exe");
}

// A program that Windows refuses to start (AppLocker or Smart App Control
// blocking a fresh program, a scanner holding it) leaves a whole install: a
// warning says that Rolva is installed but did not start and why, the log
// says it, and the run succeeds. (Under Wine every process is elevated and
// the start goes through explorer.exe, which reports nothing back: the
// refusal is the shell's answer here.)
TEST_F(Launch, RefusedStartIsAWarning) {
  const std::string dir = scratchDir("refused") + "\\Rolva";
  for (const DWORD code : {DWORD(ERROR_ACCESS_DISABLED_BY_POLICY), DWORD(ERROR_ACCESS_DENIED)}) {
    SCOPED_TRACE(code);
    refusal = code;
    started.clear();
    void* log = setup::openLog();
    size_t mark = logMark();
    FakeDialogs dialogs;
    dialogs.taskDialog(S_OK, 100, true);  // install
    dialogs.taskDialog(S_OK, 101);        // Запустить
    dialogs.taskDialog(S_OK, IDCANCEL);   // the warning closed
    setup::options opts;
    opts.dir = dir;
    const win::Error err = setup::install(opts, setupExe());
    setup::closeLog(log);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(started.size(), 1u);
    ASSERT_EQ(dialogs.taskDialogs.size(), 3u);
    const SeenTaskDialog& w = dialogs.taskDialogs[2];
    EXPECT_EQ(w.title, "Установка Rolva");
    EXPECT_EQ(w.instruction, "Rolva установлен");
    EXPECT_EQ(w.content, "программа установлена, но не запустилась: " + win::Error::Win(code).userText());
    EXPECT_EQ(w.icon, reinterpret_cast<uintptr_t>(TD_WARNING_ICON));
    ASSERT_EQ(w.buttons.size(), 1u);
    EXPECT_EQ(w.buttons[0].id, IDCANCEL);
    EXPECT_EQ(w.buttons[0].text, "Закрыть");
    const auto lines = logSince(mark);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "program not started: " + win::Error::Win(code).text());
    EXPECT_TRUE(exists(dir + "\\Rolva.exe"));
    EXPECT_TRUE(regKeyExists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva"));
  }
  // Silent with /run: logged, and still a success.
  refusal = ERROR_ACCESS_DISABLED_BY_POLICY;
  void* log = setup::openLog();
  size_t mark = logMark();
  setup::options opts;
  opts.silent = opts.run = true;
  opts.dir = dir;
  EXPECT_FALSE(setup::install(opts, setupExe()));
  setup::closeLog(log);
  const auto lines = logSince(mark);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "program not started: " + win::Error::Win(ERROR_ACCESS_DISABLED_BY_POLICY).text());
  resetProduct();
  removeTree(setup::dirName(dir));
}

TEST(InstallSteps, DeclinedConfirmationChangesNothing) {
  // A running copy is not asked to close, nothing is logged by the flow and
  // the folder is not made.
  std::string dir = scratchDir("declined") + "\\Rolva";
  Child app = startFakeApp("/class=RolvaAppWindow");
  ASSERT_TRUE(app);
  void* log = setup::openLog();
  size_t mark = logMark();
  FakeDialogs dialogs;
  dialogs.taskDialog(S_OK, IDCANCEL, true);
  setup::options opts;
  opts.dir = dir;
  win::Error err = setup::install(opts, setupExe());
  setup::closeLog(log);
  EXPECT_TRUE(err.is(setup::errCancelled)) << err.text();
  EXPECT_TRUE(logSince(mark).empty());
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(app.exited(500));
  ASSERT_EQ(dialogs.taskDialogs.size(), 1u);
  ASSERT_EQ(dialogs.taskDialogs[0].buttons.size(), 2u);
  std::string text = dialogs.taskDialogs[0].buttons[0].text.value_or("");
  std::string note = "\nПапка: " + dir;
  EXPECT_TRUE(text.size() > note.size() && text.compare(text.size() - note.size(), note.size(), note) == 0)
      << text << ": the absolute folder is shown";
  removeTree(dir.substr(0, dir.size() - 6));
}

TEST(InstallSteps, EmptyOwnPathChangesNothing) {
  // The driver could not learn the setup's own path: the uninstaller cannot
  // be copied, so the program's new file goes again and nothing is in
  // place; the folder this run made is removed.
  std::string scratch = scratchDir("noself");
  setup::options opts;
  opts.silent = true;
  opts.dir = scratch + "\\Rolva";
  win::Error err = setup::install(opts, "");
  ASSERT_TRUE(err);
  const std::string prefix = "не удалось прочитать установщик: ";
  EXPECT_EQ(err.text().rfind(prefix, 0), 0u) << err.text();
  EXPECT_GT(err.text().size(), prefix.size());
  EXPECT_FALSE(exists(opts.dir)) << testing::PrintToString(list(opts.dir));

  // Over an installation: both files stay as they were.
  seedInstallation(opts.dir);
  const FolderState before = folderState(opts.dir);
  err = setup::install(opts, "");
  EXPECT_EQ(err.text().rfind(prefix, 0), 0u) << err.text();
  EXPECT_TRUE(folderState(opts.dir) == before) << testing::PrintToString(list(opts.dir));
  resetProduct();
  removeTree(scratch);
}

// An update takes the registered folder only when it is a folder: a file
// under that name stays untouched, and the install goes to the default
// folder instead.
TEST(InstallSteps, RegisteredFolderThatIsAFileIsNotUsed) {
  resetProduct();
  const std::string scratch = scratchDir("regfile");
  const std::string file = scratch + "\\Rolva";
  writeText(file, "the user's file");
  regSetString("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva", "InstallLocation", file);
  void* log = setup::openLog();
  size_t mark = logMark();
  setup::options opts;
  opts.silent = opts.noDesktop = true;
  win::Error err;
  {
    ComInit com;
    err = setup::install(opts, setupExe());
  }
  setup::closeLog(log);
  EXPECT_FALSE(err) << err.text();
  auto bytes = readBytes(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the user's file");
  const std::string dir = setup::defaultDir();
  auto lines = logSince(mark);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "install folder ignored: " + win::quote(file) + ": a file, not a folder");
  EXPECT_EQ(lines[1], "install to " + dir + ", desktop shortcuts: false");
  EXPECT_EQ(installFaults(dir, false), std::vector<std::string>{});
  resetProduct();
  removeTree(scratch);
}

// A folder given as /D= that is a link is not installed into: what lies
// behind it stays as it was.
TEST(InstallSteps, FolderThatIsALinkIsRefused) {
  const std::string scratch = scratchDir("dirlink");
  const std::string target = scratch + "\\elsewhere", link = scratch + "\\Rolva";
  CreateDirectoryW(win::Utf16(target), nullptr);
  writeText(target + "\\mine.txt", "mine");
  ASSERT_TRUE(makeLink(link, target));
  void* log = setup::openLog();
  setup::options opts;
  opts.silent = true;
  opts.dir = link;
  win::Error err = setup::install(opts, setupExe());
  setup::closeLog(log);
  EXPECT_EQ(err.text(), "не удалось создать папку " + link + ": на её месте стоит символическая ссылка или точка соединения");
  EXPECT_EQ(list(target), std::vector<std::string>{"mine.txt"});
  EXPECT_FALSE(regKeyExists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva"));
  (void)setup::removePath(link);
  resetProduct();
  removeTree(scratch);
}

namespace {

// Holds the run guard on a thread of its own (a mutex belongs to a thread)
// until told to let go, or until the thread ends without letting go.
struct OtherRun {
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool release;
  Thread thread;
  explicit OtherRun(bool releaseAtEnd)
      : release(releaseAtEnd), thread([this] {
          HANDLE m = CreateMutexW(nullptr, TRUE, win::Utf16(setup::runGuardName()));
          SetEvent(taken);
          WaitForSingleObject(letGo, INFINITE);
          if (release) ReleaseMutex(m);
          CloseHandle(m);  // without ReleaseMutex: abandoned once the thread ends
        }) {
    WaitForSingleObject(taken, 10000);
  }
  void end() {
    SetEvent(letGo);
    thread.join();
  }
  ~OtherRun() {
    end();
    CloseHandle(taken);
    CloseHandle(letGo);
  }
};

}  // namespace

TEST(RunGuard, OneRunAtATime) {
  {
    OtherRun other(true);
    setup::RunGuard guard;
    win::Error err = guard.take(300);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "другая установка или удаление Rolva ещё не завершены — повторите позже");
    EXPECT_FALSE(guard.held());
    other.end();
    EXPECT_FALSE(guard.take(300)) << "free once the other run has ended";
    EXPECT_TRUE(guard.held());
    EXPECT_FALSE(guard.take(0)) << "taken again by the same run";
  }
  {
    OtherRun killed(false);
    killed.end();
    setup::RunGuard guard;
    EXPECT_FALSE(guard.take(300)) << "a run that was killed holds nothing";
  }
  // A flow waits for another run and then gives up, having changed nothing.
  OtherRun other(true);
  const std::string dir = scratchDir("guarded") + "\\Rolva";
  setup::options opts;
  opts.silent = true;
  opts.dir = dir;
  // The flows wait their full time: let the other run end after a moment.
  Thread later([&] {
    Sleep(500);
    other.end();
  });
  win::Error err = setup::install(opts, setupExe());
  later.join();
  EXPECT_FALSE(err) << "the install ran once the other run had ended: " << err.text();
  resetProduct();
  removeTree(setup::dirName(dir));
}

TEST(InstallSteps, RefusedRegistrationIsReported) {
  const std::string programs = programsDir(), desktop = desktopDir();
  std::string scratch = scratchDir("noreg");
  setup::options opts;
  opts.silent = true;
  opts.dir = scratch + "\\Rolva";
  win::Error err;
  {
    RefusedRegistration hive("install");
    ASSERT_TRUE(hive.ok());
    ComInit com;
    err = setup::install(opts, setupExe());
  }

  ASSERT_TRUE(err);
  const std::string prefix = "не удалось добавить программу в список приложений Windows: ";
  EXPECT_EQ(err.text().rfind(prefix, 0), 0u) << err.text();
  EXPECT_EQ(err.code(), uint32_t(ERROR_CHILD_MUST_BE_VOLATILE)) << "the cause stays attached";
  // The registration comes before the files are moved into place: the run
  // leaves the machine as it found it, with no folder, program or link.
  EXPECT_FALSE(exists(opts.dir));
  for (const std::string& folder : {programs, desktop}) {
    EXPECT_FALSE(exists(folder + "\\Rolva.lnk")) << folder;
    EXPECT_FALSE(exists(folder + "\\Rolva — Админка.lnk")) << folder;
  }
  resetProduct();
  removeTree(scratch);
}

namespace {

// CreateMutexExW refusing every name in the global namespace, as a token
// that may not create global objects (or another user's object under the
// name) makes it; the names asked for are recorded.
std::vector<std::string> mutexNames;
HANDLE WINAPI globalRefused(LPSECURITY_ATTRIBUTES sa, LPCWSTR name, DWORD flags, DWORD access) {
  mutexNames.push_back(name ? win::fromUtf16(name) : "");
  if (name && std::wstring_view(name).starts_with(L"Global\\")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return CreateMutexExW(sa, name, flags, access);
}

}  // namespace

// One guard per user, whatever the session: its name carries the user's
// SID in the global namespace, and only the user may wait on it and let go
// of it, so that an elevated run's guard is one the user's plain run can
// wait on.
TEST(RunGuard, OnePerUserForTheUserAlone) {
  const std::string sid = userSid();
  ASSERT_FALSE(sid.empty());
  const std::string name = "Global\\Rolva.Setup.Run." + sid;
  setup::RunGuard guard;
  ASSERT_FALSE(guard.take(0));
  HANDLE seen = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, win::Utf16(name));
  ASSERT_TRUE(seen) << "the guard is " << name << ": " << GetLastError();
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(seen, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  CloseHandle(seen);
  ASSERT_NE(dacl, nullptr) << "an explicit list of who may use it";
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Mask, DWORD(SYNCHRONIZE | MUTEX_MODIFY_STATE)) << "what a waiter needs, no more";
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &text));
  EXPECT_EQ(win::fromUtf16(text), sid) << "the user's own";
  LocalFree(text);
  LocalFree(sd);
}

TEST(RunGuard, SessionGuardWhereTheGlobalOneIsRefused) {
  mutexNames.clear();
  win::Preset(win::procs::CreateMutexExW, reinterpret_cast<void*>(&globalRefused));
  size_t mark = logMark();
  void* log = setup::openLog();
  {
    setup::RunGuard guard;
    EXPECT_FALSE(guard.take(0));
    EXPECT_TRUE(guard.held());
    EXPECT_EQ(guard.name(), "Local\\Rolva.Setup.Run." + userSid());
  }
  setup::closeLog(log);
  win::Preset(win::procs::CreateMutexExW, nullptr);
  EXPECT_EQ(mutexNames, (std::vector<std::string>{setup::runGuardName(), setup::runGuardLocalName()}));
  const auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "run guard " + setup::runGuardName() + ": " + win::Error::Win(ERROR_ACCESS_DENIED).text() +
                          "; using " + setup::runGuardLocalName());
}

namespace {

// Another account made the global guard first (any user may make a name
// in the global namespace): the guard opens, but its owner is not this
// user. Under Wine every process is the same user, so the owner is
// reported by a fake GetSecurityInfo for that one handle.
HANDLE squatted = nullptr;
const wchar_t squatter[] = L"S-1-5-21-1111-2222-3333-1001";
HANDLE WINAPI globalSquatted(LPSECURITY_ATTRIBUTES sa, LPCWSTR name, DWORD flags, DWORD access) {
  mutexNames.push_back(name ? win::fromUtf16(name) : "");
  HANDLE h = CreateMutexExW(sa, name, flags, access);
  if (h && std::wstring_view(name).starts_with(L"Global\\")) {
    squatted = h;
    SetLastError(ERROR_ALREADY_EXISTS);
  }
  return h;
}
DWORD WINAPI ownerOfSquatted(HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                             PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* sd) {
  if (h != squatted) return GetSecurityInfo(h, type, what, owner, group, dacl, sacl, sd);
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(squatter, &sid)) return GetLastError();
  *owner = sid;
  *sd = sid;  // freed with LocalFree, as the real one's descriptor is
  return ERROR_SUCCESS;
}

}  // namespace

TEST(RunGuard, SessionGuardWhereAnotherAccountMadeTheGlobalOne) {
  mutexNames.clear();
  squatted = nullptr;
  win::Preset(win::procs::CreateMutexExW, reinterpret_cast<void*>(&globalSquatted));
  win::Preset(win::procs::GetSecurityInfo, reinterpret_cast<void*>(&ownerOfSquatted));
  size_t mark = logMark();
  void* log = setup::openLog();
  {
    setup::RunGuard guard;
    EXPECT_FALSE(guard.take(0));
    EXPECT_TRUE(guard.held());
    EXPECT_EQ(guard.name(), setup::runGuardLocalName()) << "not the guard someone else owns";
  }
  setup::closeLog(log);
  win::Preset(win::procs::CreateMutexExW, nullptr);
  win::Preset(win::procs::GetSecurityInfo, nullptr);
  EXPECT_EQ(mutexNames, (std::vector<std::string>{setup::runGuardName(), setup::runGuardLocalName()}));
  const auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "run guard " + setup::runGuardName() + ": made by another account (" +
                          win::fromUtf16(squatter) + "); using " + setup::runGuardLocalName());
}

// The guard is owned by the user, so that a run tells it from one that
// another account made (an elevated run would otherwise make the
// administrators its owner).
TEST(RunGuard, OwnedByTheUser) {
  setup::RunGuard guard;
  ASSERT_FALSE(guard.take(0));
  HANDLE seen = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, win::Utf16(guard.name()));
  ASSERT_TRUE(seen) << GetLastError();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(seen, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd),
            ERROR_SUCCESS);
  CloseHandle(seen);
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(owner, &text));
  EXPECT_EQ(win::fromUtf16(text), userSid());
  LocalFree(text);
  LocalFree(sd);
}
