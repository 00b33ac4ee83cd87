#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fs.h"
#include "log.h"
#include "registration.h"
#include "testutil.h"
#include "win/error.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";

// HKEY_CURRENT_USER of this process redirected to a scratch key, so that the
// product's real registration is never touched.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = "Software\\RolvaTest-registration-" + std::to_string(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, win::Utf16(scratch));
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::Utf16(scratch), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root);
    RegDeleteTreeW(HKEY_CURRENT_USER, win::Utf16(scratch));
    RegDeleteKeyW(HKEY_CURRENT_USER, win::Utf16(scratch));
  }
  std::string scratch;
  HKEY root = nullptr;
};

void expectString(const char* key, const char* name, const std::string& want) {
  auto v = regGet(key, name);
  ASSERT_TRUE(v) << name;
  EXPECT_EQ(v->type, DWORD(REG_SZ)) << name;
  std::wstring w = win::Utf16(want).str();
  std::vector<unsigned char> data(reinterpret_cast<const unsigned char*>(w.c_str()),
                                  reinterpret_cast<const unsigned char*>(w.c_str() + w.size() + 1));
  EXPECT_EQ(v->data, data) << name << ": UTF-16LE with one terminating NUL";
}

void expectDword(const char* name, uint32_t want) {
  auto v = regGet(uninstallKey, name);
  ASSERT_TRUE(v) << name;
  EXPECT_EQ(v->type, DWORD(REG_DWORD)) << name;
  EXPECT_EQ(v->data, (std::vector<unsigned char>{uint8_t(want), uint8_t(want >> 8), uint8_t(want >> 16),
                                                 uint8_t(want >> 24)}))
      << name;
}

size_t valueCount(const char* key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Utf16(key), 0, KEY_QUERY_VALUE, &k)) return 0;
  DWORD n = 0;
  RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(k);
  return n;
}

}  // namespace

TEST_F(Registration, ElevenValuesAndAppPaths) {
  const std::string dir = "C:\\Users\\Test User\\AppData\\Local\\Programs\\Rolva";
  const std::string program = dir + "\\Rolva.exe";
  regSetString(uninstallKey, "Comments", "written by another tool");
  std::string before = localDate();
  ASSERT_FALSE(setup::registerProduct(dir, program, 6498304, setup::saveRegistration()));
  // Twice in a row: the same values, nothing duplicated.
  ASSERT_FALSE(setup::registerProduct(dir, program, 6498304, setup::saveRegistration()));
  std::string after = localDate();

  expectString(uninstallKey, "DisplayName", "Rolva");
  expectString(uninstallKey, "Publisher", "Rolva");
  expectString(uninstallKey, "DisplayVersion", "1.0.0");
  expectString(uninstallKey, "DisplayIcon", "\"C:\\Users\\Test User\\AppData\\Local\\Programs\\Rolva\\Rolva.exe\",0");
  expectString(uninstallKey, "InstallLocation", dir);
  expectString(uninstallKey, "UninstallString",
               "\"C:\\Users\\Test User\\AppData\\Local\\Programs\\Rolva\\uninstall.exe\" /uninstall");
  expectString(uninstallKey, "QuietUninstallString",
               "\"C:\\Users\\Test User\\AppData\\Local\\Programs\\Rolva\\uninstall.exe\" /uninstall /S");
  auto date = regGet(uninstallKey, "InstallDate");
  ASSERT_TRUE(date);
  EXPECT_TRUE(date->text() == before || date->text() == after) << date->text() << ", local date " << before;
  expectString(uninstallKey, "InstallDate", date->text());
  expectDword("NoModify", 1);
  expectDword("NoRepair", 1);
  expectDword("EstimatedSize", 6410);
  expectString(uninstallKey, "Comments", "written by another tool");
  EXPECT_EQ(valueCount(uninstallKey), 12u);

  expectString(appPathsKey, "", program);
  expectString(appPathsKey, "Path", dir);
  EXPECT_EQ(valueCount(appPathsKey), 2u);

  EXPECT_EQ(setup::installedDir(), dir);
  EXPECT_EQ(setup::installedVersion(), "1.0.0");
}

TEST_F(Registration, InstallDateIsLocal) {
  // The date is that of the local clock; when the local and the UTC date
  // differ (TZ set for the run), this tells them apart.
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  char utcDate[16];
  snprintf(utcDate, sizeof utcDate, "%04u%02u%02u", utc.wYear, utc.wMonth, utc.wDay);
  std::string local = localDate();
  ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 0, setup::saveRegistration()));
  auto date = regGet(uninstallKey, "InstallDate");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->text(), local) << "UTC date " << utcDate;
}

TEST_F(Registration, EstimatedSize) {
  const struct {
    int64_t bytes;
    uint32_t want;
  } cases[] = {{6498304, 6410}, {1023, 64}, {1024, 65}, {0, 64}, {2047, 65}, {int64_t(1) << 42, 64}};
  for (const auto& c : cases) EXPECT_EQ(setup::estimatedSize(c.bytes), c.want) << c.bytes;
  // 2^42 bytes / 1024 = 2^32 KB: only the low 32 bits, plus 64, are kept.
}

TEST_F(Registration, ReadersOnEmptyOrOddData) {
  EXPECT_EQ(setup::installedDir(), "") << "missing key";
  EXPECT_EQ(setup::installedVersion(), "") << "missing key";

  regSetString(uninstallKey, "DisplayName", "Rolva");
  EXPECT_EQ(setup::installedDir(), "") << "missing value";
  EXPECT_EQ(setup::installedVersion(), "") << "missing value";

  regSetDword(uninstallKey, "InstallLocation", 7);
  regSetString(uninstallKey, "DisplayVersion", "1.0.0 ");
  EXPECT_EQ(setup::installedDir(), "") << "REG_DWORD";
  EXPECT_EQ(setup::installedVersion(), "1.0.0 ") << "stored text, not trimmed";

  regSetString(uninstallKey, "InstallLocation", "%LOCALAPPDATA%\\Programs\\Rolva", REG_EXPAND_SZ);
  EXPECT_EQ(setup::installedDir(), setup::getEnv("LOCALAPPDATA") + "\\Programs\\Rolva") << "REG_EXPAND_SZ, expanded";

  regSetString(uninstallKey, "DisplayVersion", "", REG_SZ);
  EXPECT_EQ(setup::installedVersion(), "");

  // Text up to the first NUL; data without any terminator; binary data.
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, win::Utf16(uninstallKey), 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  const wchar_t twoParts[] = L"C:\\A\0C:\\B";
  RegSetValueExW(k, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(twoParts), sizeof twoParts);
  const wchar_t bare[] = {L'2', L'.', L'0'};
  RegSetValueExW(k, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare), sizeof bare);
  EXPECT_EQ(setup::installedDir(), "C:\\A");
  EXPECT_EQ(setup::installedVersion(), "2.0");
  RegSetValueExW(k, L"DisplayVersion", 0, REG_BINARY, reinterpret_cast<const BYTE*>(L"1.0.0"), 12);
  EXPECT_EQ(setup::installedVersion(), "") << "REG_BINARY";
  RegCloseKey(k);
}

// Creates HKCU\Software\Microsoft\Windows\CurrentVersion\<name> as a volatile
// key: no lasting key can be made under it.
static void makeVolatile(const wchar_t* name) {
  regSetString("Software\\Microsoft\\Windows\\CurrentVersion", "x", "a lasting parent");
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\") + name).c_str(),
                            0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(Registration, RefusedEntryWritesNothing) {
  // The error of creating the entry is returned, and not even App Paths is
  // written.
  ASSERT_NO_FATAL_FAILURE(makeVolatile(L"Uninstall"));
  win::Error err = setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, setup::saveRegistration());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(ERROR_CHILD_MUST_BE_VOLATILE)) << err.text();
  EXPECT_FALSE(regKeyExists(uninstallKey));
  EXPECT_FALSE(regKeyExists(appPathsKey));
  EXPECT_EQ(setup::installedDir(), "");
}

TEST_F(Registration, RefusedAppPathsIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(makeVolatile(L"App Paths"));
  ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, setup::saveRegistration()));
  EXPECT_FALSE(regKeyExists(appPathsKey));
  EXPECT_EQ(valueCount(uninstallKey), 11u) << "the uninstall entry is complete";
  EXPECT_EQ(setup::installedDir(), "C:\\R");
}

// A failed run puts both keys back as they stood: the values it changed
// get their old data and type back, the values it added go, and a key that
// was not there goes whole.
TEST_F(Registration, RestorePutsBackWhatStood) {
  regSetString(uninstallKey, "DisplayVersion", "0.9.0");
  regSetString(uninstallKey, "InstallLocation", "%LOCALAPPDATA%\\Programs\\Rolva", REG_EXPAND_SZ);
  regSetDword(uninstallKey, "EstimatedSize", 7);
  regSetString(uninstallKey, "Comments", "written by another tool");
  const setup::RegistrationBackup before = setup::saveRegistration();
  EXPECT_TRUE(before.entry.existed);
  EXPECT_FALSE(before.appPaths.existed);
  ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, before));
  ASSERT_TRUE(regKeyExists(appPathsKey));
  setup::restoreRegistration(before);
  EXPECT_EQ(valueCount(uninstallKey), 4u);
  expectString(uninstallKey, "DisplayVersion", "0.9.0");
  EXPECT_EQ(setup::installedDir(), setup::getEnv("LOCALAPPDATA") + "\\Programs\\Rolva") << "still REG_EXPAND_SZ";
  expectString(uninstallKey, "Comments", "written by another tool");
  expectDword("EstimatedSize", 7);
  EXPECT_FALSE(regKeyExists(appPathsKey));

  // And an uninstall entry that was not there goes whole.
  regDeleteTree(uninstallKey);
  const setup::RegistrationBackup none = setup::saveRegistration();
  ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, none));
  setup::restoreRegistration(none);
  EXPECT_FALSE(regKeyExists(uninstallKey));
  EXPECT_FALSE(regKeyExists(appPathsKey));
}

namespace {

const char* victimKey = "Victim";  // another program's key, under the scratch hive

// Another program's key with values (among them the ones we write) and a
// subkey with a value of its own.
void makeVictim() {
  regSetString(victimKey, "DisplayName", "Another program");
  regSetString(victimKey, "InstallLocation", "C:\\Other");
  regSetString(victimKey, "DisplayVersion", "7.0");
  regSetDword(victimKey, "NoModify", 0);
  regSetString(std::string(victimKey) + "\\Sub", "Note", "a subkey of its own");
}

struct LogScope {
  void* file = setup::openLog();
  size_t mark = testutil::logMark();
  ~LogScope() { setup::closeLog(file); }
  std::vector<std::string> messages() const {
    return testutil::logSince(mark);
  }
};

}  // namespace

// A registry link at the name of one of our keys is not our registration
// and never leads our writes elsewhere: the install removes it as a link and
// makes its own key; a failed install puts the link back; the readers do not
// read through it. The key it leads to stays as it was, byte for byte.
TEST_F(Registration, ALinkAtOurKeyIsRemovedNotFollowed) {
  for (const char* key : {uninstallKey, appPathsKey}) {
    SCOPED_TRACE(key);
    regDeleteTree(uninstallKey);
    regDeleteTree(appPathsKey);
    regDeleteTree(victimKey);
    makeVictim();
    regSetString("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", "", "");  // the parents
    regSetString("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "", "");
    ASSERT_TRUE(regMakeLink(key, victimKey));
    const std::string target = regLinkTarget(key);
    ASSERT_FALSE(target.empty());
    const State victim = registryKeyState(victimKey);
    ASSERT_EQ(victim.size(), 7u);  // two keys, five values

    EXPECT_EQ(setup::installedDir(), "") << "read through the link";
    EXPECT_EQ(setup::installedVersion(), "") << "read through the link";
    EXPECT_FALSE(setup::isRegistered()) << "a link is not our registration";

    LogScope log;
    const setup::RegistrationBackup before = setup::saveRegistration();
    ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, before));
    EXPECT_EQ(registryKeyState(victimKey), victim) << "written through the link";
    EXPECT_EQ(regLinkTarget(key), "") << "the link still stands";
    EXPECT_EQ(valueCount(uninstallKey), 11u);
    EXPECT_EQ(valueCount(appPathsKey), 2u);
    EXPECT_EQ(setup::installedDir(), "C:\\R");
    const std::vector<std::string> want = {"registry link removed: HKEY_CURRENT_USER\\" + std::string(key) +
                                           " (it led to " + target + ")"};
    EXPECT_EQ(log.messages(), want);

    // A failed run: the link comes back as it stood, the victim untouched.
    setup::restoreRegistration(before);
    EXPECT_EQ(regLinkTarget(key), target);
    EXPECT_EQ(registryKeyState(victimKey), victim);
    EXPECT_FALSE(regEntryExists(key == uninstallKey ? appPathsKey : uninstallKey));
  }
}

// The uninstall removes our keys without following a link at or inside
// them: a link goes as a link, and what it leads to stays.
TEST_F(Registration, UnregisterRemovesLinksAsLinks) {
  const struct {
    const char* name;
    std::vector<std::string> links;  // made after registering
    bool linkAtEntry;                // the uninstall entry itself is a link
  } cases[] = {
      {"inside both keys",
       {std::string(uninstallKey) + "\\Extensions", std::string(appPathsKey) + "\\Extra"},
       false},
      {"deeper inside", {std::string(uninstallKey) + "\\Sub\\Deeper"}, false},
      {"at the entry's name", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    regDeleteTree(uninstallKey);
    regDeleteTree(appPathsKey);
    regDeleteTree(victimKey);
    makeVictim();
    ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, setup::saveRegistration()));
    for (const std::string& l : c.links) {
      regSetString(l.substr(0, l.rfind('\\')), "Ours", "a value");
      ASSERT_TRUE(regMakeLink(l, victimKey)) << l;
    }
    if (c.linkAtEntry) {
      regDeleteTree(uninstallKey);
      ASSERT_TRUE(regMakeLink(uninstallKey, victimKey));
    }
    const State victim = registryKeyState(victimKey);
    ASSERT_EQ(victim.size(), 7u);

    ASSERT_FALSE(setup::unregisterProduct(setup::saveRegistration()));
    EXPECT_EQ(registryKeyState(victimKey), victim) << "removed through a link";
    EXPECT_FALSE(regEntryExists(uninstallKey));
    EXPECT_FALSE(regEntryExists(appPathsKey));
  }
}

namespace {

// NtDeleteKey through the procedure table, refusing ("access denied") the
// keys whose names end in `refused`; the real one for the others.
struct RefusingDelete {
  static inline std::wstring refused;
  static LONG WINAPI call(HANDLE key) {
    using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    alignas(4) unsigned char info[2048];
    ULONG got = 0;
    if (query(key, 3 /* KeyNameInformation */, info, sizeof info, &got) == 0) {
      ULONG len;
      memcpy(&len, info, sizeof len);
      const std::wstring name(reinterpret_cast<const wchar_t*>(info + sizeof len), len / sizeof(wchar_t));
      if (name.size() >= refused.size() && _wcsicmp(name.c_str() + name.size() - refused.size(), refused.c_str()) == 0)
        return static_cast<LONG>(0xC0000022);  // STATUS_ACCESS_DENIED
    }
    return reinterpret_cast<LONG(WINAPI*)(HANDLE)>(real)(key);
  }
  static inline void* real = nullptr;
};

struct ScopedRefusal {
  explicit ScopedRefusal(const wchar_t* tail) {
    RefusingDelete::real = win::Resolve(win::procs::NtDeleteKey);
    RefusingDelete::refused = tail;
    win::Preset(win::procs::NtDeleteKey, reinterpret_cast<void*>(&RefusingDelete::call));
  }
  ~ScopedRefusal() { win::Preset(win::procs::NtDeleteKey, nullptr); }
};

}  // namespace

// App Paths is a convenience: a key that cannot be removed is logged with
// its cause, and the uninstall entry still goes. The uninstall entry staying
// is the error, and App Paths is then back as it stood.
TEST_F(Registration, AppPathsThatCannotBeRemovedIsLogged) {
  ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, setup::saveRegistration()));
  {
    ScopedRefusal refusal(L"\\App Paths\\Rolva.exe");
    LogScope log;
    EXPECT_FALSE(setup::unregisterProduct(setup::saveRegistration()));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"App Paths entry not removed: " + win::systemMessage(ERROR_ACCESS_DENIED)});
  }
  EXPECT_FALSE(regEntryExists(uninstallKey));
  expectString(appPathsKey, "", "C:\\R\\Rolva.exe");

  regDeleteTree(appPathsKey);
  ASSERT_FALSE(setup::registerProduct("C:\\R", "C:\\R\\Rolva.exe", 1024, setup::saveRegistration()));
  {
    ScopedRefusal refusal(L"\\Uninstall\\Rolva");
    LogScope log;
    win::Error err = setup::unregisterProduct(setup::saveRegistration());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.code(), uint32_t(ERROR_ACCESS_DENIED)) << err.text();
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
  }
  EXPECT_EQ(valueCount(uninstallKey), 11u);
  expectString(appPathsKey, "", "C:\\R\\Rolva.exe");
  expectString(appPathsKey, "Path", "C:\\R");
}
