/*
 * Tests how shortcuts are written, from the saved file down to single COM calls. The LinkFile
 * tests save real links and read them back. The ShellLinkCalls tests have CoCreateInstance answer
 * with a hand-built object whose method tables lead to recording functions; these reach the
 * running test's FakeLink through the global current, so the fixture must set it before a save,
 * and the recorder takes a lock because SaveAll works on several threads. The remaining tests
 * cover the HRESULT conversion, the raw method call and the names of temporary link files.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "constants.h"
#include "install.h"
#include "leftovers.h"
#include "path.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/link_file.h"
#include "win/shortcut.h"
#include "win/utf16.h"
#include "win/handle.h"

using namespace testutil;
using win::LinkSave;
using win::Shortcut;

namespace {

class LinkFile : public ::testing::Test {
 protected:
  void SetUp() override { dir = scratchDir("links"); }
  void TearDown() override { removeTree(dir); }
  // Built before SetUp and destroyed after TearDown, so COM is there for the whole test, but just
  // on the test's own thread.
  ComInit com;
  std::string dir;
};

// Puts spaces and non-ASCII text into the paths and the description, so a lossy text conversion
// would show when the link is read back. Nothing here creates the target.
Shortcut sample(const std::string& dir) {
  Shortcut s;
  s.Target = dir + "\\Папка с пробелами\\Rolva.exe";
  s.Arguments = "--admin";
  s.WorkingDir = dir + "\\Папка с пробелами";
  s.Description = "Rolva — Админка: водители, поездки, расчёты и правила";
  s.IconPath = dir + "\\Папка с пробелами\\Rolva.exe";
  s.IconIndex = 1;
  // Wine's link takes the identity through its property store but keeps
  // nothing of it: here the link is written all the same.
  s.AppUserModelID = "Rolva.Rolva.Admin";
  return s;
}

// A file's bytes as UTF-16 text.
std::wstring wideText(const std::string& path) {
  const std::string bytes = literalText(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// Reads the link back and compares six fields; AppUserModelID is left out because of what sample()
// says about Wine. A failed ASSERT leaves this helper, not the test that called it.
void expectLink(const std::string& path, const Shortcut& s) {
  auto link = readLink(path);
  ASSERT_TRUE(link) << path;
  EXPECT_EQ(link->target, s.Target);
  EXPECT_EQ(link->arguments, s.Arguments);
  EXPECT_EQ(link->workingDir, s.WorkingDir);
  EXPECT_EQ(link->description, s.Description);
  EXPECT_EQ(link->iconPath, s.IconPath);
  EXPECT_EQ(link->iconIndex, s.IconIndex);
}

}  // namespace

TEST_F(LinkFile, SavedTwiceReadsBackTheSame) {
  Shortcut s = sample(dir);
  CreateDirectoryW(win::Utf16(s.WorkingDir), nullptr);
  writeText(s.Target, "x");
  ASSERT_FALSE(s.Save(dir + "\\Rolva — Админка.lnk"));
  ASSERT_FALSE(s.Save(dir + "\\copy.lnk"));
  expectLink(dir + "\\Rolva — Админка.lnk", s);
  expectLink(dir + "\\copy.lnk", s);
}

TEST_F(LinkFile, SavingOverALinkReplacesIt) {
  std::string path = dir + "\\Rolva.lnk";
  ASSERT_FALSE(sample(dir).Save(path));
  // The second link has shorter texts than the first, so anything left over or merged from the old
  // file would show.
  Shortcut plain = sample(dir);
  plain.Arguments = "";
  plain.Description = "Rolva";
  plain.IconIndex = 0;
  ASSERT_FALSE(plain.Save(path));
  expectLink(path, plain);
}

TEST_F(LinkFile, MissingFolderIsNotCreated) {
  win::Error err = sample(dir).Save(dir + "\\missing\\Rolva.lnk");
  ASSERT_TRUE(err);
  // Failure HRESULTs have bit 31 set, which makes them negative as a signed 32-bit number.
  EXPECT_LT(static_cast<int32_t>(err.code()), 0) << "an HRESULT: " << err.text();
  EXPECT_TRUE(list(dir).empty());
}

TEST_F(LinkFile, WithoutComOnTheThread) {
  win::Error err;
  // COM is set up per thread, and this new thread has not done so. err is read after join, when
  // the thread can no longer write it.
  testutil::Thread t([&] { err = sample(dir).Save(dir + "\\Rolva.lnk"); });
  t.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(CO_E_NOTINITIALIZED)) << err.text();
  EXPECT_TRUE(list(dir).empty());
}

// What stands at a link's name is replaced as an entry, never written
// through: the file or folder behind keeps its bytes, and the link reads
// back. (Under Wine a link to a file looks like a plain file: a second name
// stands for it. Wine opens what a link to a folder points at, so that link
// cannot be removed as itself there and Save refuses it; Windows removes
// the link itself and saves.)
TEST_F(LinkFile, NeverWrittenThroughWhatStandsAtItsName) {
  const std::string outside = scratchDir("links-outside");
  const std::string victim = outside + "\\victim.txt", folder = outside + "\\folder";
  writeText(victim, "the user's file");
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(folder), nullptr));
  writeText(folder + "\\inside.txt", "inside the user's folder");
  const struct {
    const char* what;
    std::function<bool(const std::string& at)> plant;
    // False where the outcome differs by platform; the checks on the user's files hold either way.
    bool mustSave;
  } rows[] = {
      {"second name of a file elsewhere",
       [&](const std::string& at) { return CreateHardLinkW(win::Utf16(at), win::Utf16(victim), nullptr) != 0; },
       true},
      {"read-only second name of a file elsewhere",
       [&](const std::string& at) {
         return CreateHardLinkW(win::Utf16(at), win::Utf16(victim), nullptr) &&
                SetFileAttributesW(win::Utf16(at), FILE_ATTRIBUTE_READONLY);
       },
       true},
      {"read-only file",
       [&](const std::string& at) {
         writeText(at, "an old link");
         return SetFileAttributesW(win::Utf16(at), FILE_ATTRIBUTE_READONLY) != 0;
       },
       true},
      {"empty folder", [&](const std::string& at) { return CreateDirectoryW(win::Utf16(at), nullptr) != 0; }, true},
      {"link to a folder elsewhere", [&](const std::string& at) { return makeLink(at, folder); }, false},
  };
  Shortcut s = sample(dir);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's index names its folder, so the obstacles stay apart: the first row works in folder
    // 0. This needs row to be a reference into the array, not a copy.
    const std::string links = dir + "\\" + std::to_string(&row - rows);
    ASSERT_TRUE(CreateDirectoryW(win::Utf16(links), nullptr));
    const std::string path = links + "\\Rolva — Админка.lnk";
    ASSERT_TRUE(row.plant(path));
    win::Error err = s.Save(path);
    // Checked before looking at err, because a refused save must leave these files alone as well.
    EXPECT_EQ(literalText(victim), "the user's file");
    EXPECT_EQ(list(folder), std::vector<std::string>{"inside.txt"});
    EXPECT_EQ(literalText(folder + "\\inside.txt"), "inside the user's folder");
    EXPECT_EQ(list(links), std::vector<std::string>{"Rolva — Админка.lnk"}) << "no fresh file left beside it";
    if (row.mustSave) {
      EXPECT_FALSE(err) << err.text();
    }
    if (!err) expectLink(path, s);
  }
  // Attributes belong to the file and not to one of its names, so the read-only row marked victim
  // too; that is cleared before the tree is removed.
  SetFileAttributesW(win::Utf16(victim), FILE_ATTRIBUTE_NORMAL);
  removeTree(outside);
}

// hresult() goes by bit 31 of the low 32 bits: 0x180000000 has the low word 0x80000000 and is a
// failure, 0x100000000 has the low word 0 and is a success.
TEST(HResult, LowWordSignDecides) {
  const struct {
    uintptr_t word;
    bool failed;
  } cases[] = {
      {0, false},
      {1, false},                             // S_FALSE
      {0x7FFFFFFF, false},
      {0x80004005, true},                     // E_FAIL
      {uintptr_t(0xFFFFFFFF80070005ull), true},  // sign-extended E_ACCESSDENIED
      {uintptr_t(0x180000000ull), true},      // only the low 32 bits count
      {uintptr_t(0x100000000ull), false},
  };
  for (const auto& c : cases) {
    win::Error e = win::hresult(c.word);
    EXPECT_EQ(bool(e), c.failed) << std::hex << c.word;
    if (c.failed) {
      EXPECT_EQ(e.code(), uint32_t(c.word)) << std::hex << c.word;
    }
  }
}

// A ShellLink stand-in behind the procedure table: records every call made
// through its method tables, with the thread that made it (the install saves
// its links side by side), and fails the methods it is told to.
namespace {

// One recorded method call. The default for thread is evaluated where the Call is built, so it
// names the thread that made the call.
struct Call {
  std::string what;
  std::wstring text;
  uintptr_t arg = 0;
  DWORD thread = GetCurrentThreadId();
};

// Guards the recorder's lists. An SRW lock cannot be taken twice by one thread, so code holding it
// must not call record(), which takes it too.
SRWLOCK fakeLock = SRWLOCK_INIT;
struct FakeLocked {
  FakeLocked() { AcquireSRWLockExclusive(&fakeLock); }
  ~FakeLocked() { ReleaseSRWLockExclusive(&fakeLock); }
};

struct FakeLink;
// The fakes are plain functions called through method tables, so they find the test's state here;
// null outside a ShellLinkCalls test.
FakeLink* current = nullptr;

// System.AppUserModel.ID and IPropertyStore, as published.
const PROPERTYKEY appUserModelIDKey = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
const GUID iidPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};

// A property written through the link's IPropertyStore.
struct Written {
  PROPERTYKEY key;
  VARTYPE type;
  std::wstring text;
};

// The apartment a link was created in, and on which thread.
struct Apartment {
  DWORD thread;
  HRESULT asked;
  APTTYPE type;
};

// A COM object as its callers see it: an address whose first word points at a method table. The
// link is the address of table, and the arrays persist and store act as two more objects with
// tables of their own. One FakeLink serves every save of a test, even parallel ones, so calls
// mixes their entries.
struct FakeLink {
  void** table;        // IShellLinkW
  void** persistTable;  // IPersistFile, a second object
  void* persist[1];
  void* store[1];       // IPropertyStore, a third one
  std::vector<Written> written;
  std::vector<Call> calls;
  std::vector<std::string> failing;
  HRESULT createResult = S_OK;
  std::vector<Apartment> apartments;
  // together is how many creations fakeCreate waits for; 0 means no waiting.
  int creating = 0, together = 0;
  bool allTogether = false;
  GUID clsid{}, iid{};
  DWORD context = 0;
  // Starts as a non-null value, so that finding null later proves that the caller passed it.
  void* outer = reinterpret_cast<void*>(1);

  // 0 is S_OK. A method listed in failing gives 0xFFFFFFFF80070057, whose low 32 bits are the
  // 0x80070057 the tests expect.
  uintptr_t result(const std::string& what) const {
    for (auto& f : failing)
      if (f == what) return uintptr_t(0xFFFFFFFF80070000ull | 0x57);  // E_INVALIDARG-like, sign-extended
    return 0;
  }
};

using M = uintptr_t (*)(void*, uintptr_t, uintptr_t, uintptr_t);

// Notes a call and returns the result chosen for it. A null text is stored as "<null>", so it can
// be told from an empty string.
uintptr_t record(const char* what, uintptr_t text, uintptr_t arg = 0) {
  FakeLocked lock;
  current->calls.push_back({what, text ? std::wstring(reinterpret_cast<const wchar_t*>(text)) : L"<null>", arg});
  return current->result(what);
}

// Answers for two interfaces, IPropertyStore and IPersistStream; others get E_NOINTERFACE after
// being recorded as "QueryInterface". out is written on success alone. The lock is already held,
// so the call is pushed directly and not through record().
uintptr_t linkQI(void*, uintptr_t iid, uintptr_t out, uintptr_t) {
  FakeLocked lock;
  const std::string what =
      memcmp(reinterpret_cast<const GUID*>(iid), &iidPropertyStore, sizeof(GUID)) == 0 ? "QueryInterface store"
                                                                                          : "QueryInterface";
  current->calls.push_back({what, L"", 0});
  void* object = what == "QueryInterface store" ? current->store : current->persist;
  if (what == "QueryInterface" && memcmp(reinterpret_cast<const GUID*>(iid), &IID_IPersistStream, sizeof(GUID)) != 0)
    return E_NOINTERFACE;
  uintptr_t r = current->result(what);
  if (!r) *reinterpret_cast<void**>(out) = object;
  return r;
}
uintptr_t linkRelease(void*, uintptr_t, uintptr_t, uintptr_t) { return record("Release link", 0); }
uintptr_t setDescription(void*, uintptr_t s, uintptr_t, uintptr_t) { return record("SetDescription", s); }
uintptr_t setWorkingDirectory(void*, uintptr_t s, uintptr_t, uintptr_t) { return record("SetWorkingDirectory", s); }
uintptr_t setArguments(void*, uintptr_t s, uintptr_t, uintptr_t) { return record("SetArguments", s); }
uintptr_t setIconLocation(void*, uintptr_t s, uintptr_t i, uintptr_t) {
  // The index arrives in a pointer-sized word but counts as a 32-bit int: 0xFFFFFFFD becomes -3
  // and is sign-extended, which EveryCallInOrder checks.
  return record("SetIconLocation", s, uintptr_t(int32_t(uint32_t(i))));
}
uintptr_t setPath(void*, uintptr_t s, uintptr_t, uintptr_t) { return record("SetPath", s); }
uintptr_t persistRelease(void*, uintptr_t, uintptr_t, uintptr_t) { return record("Release persist", 0); }
// Saves into the stream it is given the identity that this thread's link
// was given ("-" for none), as UTF-16: the link file then shows which one
// it was.
uintptr_t persistSave(void*, uintptr_t stream, uintptr_t clearDirty, uintptr_t) {
  std::wstring id = L"-";
  {
    // In a block of its own, so that the lock is free again when record() takes it.
    FakeLocked lock;
    for (auto it = current->calls.rbegin(); it != current->calls.rend() && it->what != "SetPath"; ++it)
      if (it->what == "SetValue" && it->thread == GetCurrentThreadId()) id = it->text;
  }
  const uintptr_t r = record("Save", 0, clearDirty);
  if (r) return r;
  // No terminator is written: "-" takes 2 bytes and an identity of 17 characters takes 34, which
  // wideText turns back into the same text. The cast leaves just the 32-bit HRESULT in the word.
  return static_cast<uint32_t>(reinterpret_cast<IStream*>(stream)->Write(
      id.data(), static_cast<ULONG>(id.size() * sizeof(wchar_t)), nullptr));
}
uintptr_t storeRelease(void*, uintptr_t, uintptr_t, uintptr_t) { return record("Release store", 0); }
uintptr_t storeSetValue(void*, uintptr_t key, uintptr_t value, uintptr_t) {
  const auto* v = reinterpret_cast<const PROPVARIANT*>(value);
  // pwszVal shares its storage with other members, so it is read when vt says it is a string;
  // otherwise the text is recorded as empty.
  const wchar_t* text = v->vt == VT_LPWSTR && v->pwszVal ? v->pwszVal : L"";
  {
    FakeLocked lock;
    // Stored before the result is decided, so a refused value is listed in written too.
    current->written.push_back({*reinterpret_cast<const PROPERTYKEY*>(key), v->vt, text});
  }
  return record("SetValue", reinterpret_cast<uintptr_t>(text));
}
uintptr_t storeCommit(void*, uintptr_t, uintptr_t, uintptr_t) { return record("Commit", 0); }
// Fills the table slots no test expects to be used; a call to one lands in calls and breaks the
// comparison of names().
uintptr_t notExpected(void*, uintptr_t, uintptr_t, uintptr_t) { return record("unexpected slot", 0); }

// Stands in for CoCreateInstance: notes the apartment and the arguments, then hands out the
// current FakeLink or the failure in createResult. Later calls overwrite the arguments kept from
// earlier ones.
HRESULT WINAPI fakeCreate(const GUID& clsid, void* outer, DWORD ctx, const GUID& iid, void** out) {
  {
    Apartment a{GetCurrentThreadId(), E_FAIL, APTTYPE_CURRENT};
    APTTYPEQUALIFIER qualifier;
    a.asked = CoGetApartmentType(&a.type, &qualifier);
    // Let go before the wait below; held, it would keep the other threads from counting
    // themselves.
    FakeLocked lock;
    current->apartments.push_back(a);
    ++current->creating;
  }
  // Waits (boundedly) for the other saves of a SaveAll to get here too.
  for (int i = 0; i < 1000 && current->creating < current->together; ++i) Sleep(10);
  {
    FakeLocked lock;
    current->allTogether = current->allTogether || current->creating >= current->together;
  }
  current->clsid = clsid;
  current->outer = outer;
  current->context = ctx;
  current->iid = iid;
  if (FAILED(current->createResult)) return current->createResult;
  *out = &current->table;
  return S_OK;
}

class ShellLinkCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fill first, then set the slots that are used. IUnknown takes slots 0 to 2 of a COM
    // interface: QueryInterface, AddRef, Release. AddRef keeps notExpected, so taking an extra
    // reference would show up.
    for (auto& m : linkTable) m = reinterpret_cast<void*>(&notExpected);
    for (auto& m : persistTable) m = reinterpret_cast<void*>(&notExpected);
    linkTable[0] = reinterpret_cast<void*>(&linkQI);
    linkTable[2] = reinterpret_cast<void*>(&linkRelease);
    linkTable[7] = reinterpret_cast<void*>(&setDescription);
    linkTable[9] = reinterpret_cast<void*>(&setWorkingDirectory);
    linkTable[11] = reinterpret_cast<void*>(&setArguments);
    linkTable[17] = reinterpret_cast<void*>(&setIconLocation);
    linkTable[20] = reinterpret_cast<void*>(&setPath);
    persistTable[2] = reinterpret_cast<void*>(&persistRelease);
    // Save in IPersistStream, after GetClassID, IsDirty and Load.
    persistTable[6] = reinterpret_cast<void*>(&persistSave);
    for (auto& m : storeTable) m = reinterpret_cast<void*>(&notExpected);
    storeTable[2] = reinterpret_cast<void*>(&storeRelease);
    storeTable[6] = reinterpret_cast<void*>(&storeSetValue);
    storeTable[7] = reinterpret_cast<void*>(&storeCommit);
    fake.table = linkTable;
    fake.persistTable = persistTable;
    fake.persist[0] = persistTable;
    fake.store[0] = storeTable;
    current = &fake;
    win::Preset(win::procs::CoCreateInstance, reinterpret_cast<void*>(&fakeCreate));
    dir = scratchDir("fakelinks");
  }
  void TearDown() override {
    // Done before current is cleared, as fakeCreate uses it without a null check.
    win::Preset(win::procs::CoCreateInstance, nullptr);
    current = nullptr;
    removeTree(dir);
  }
  std::string dir;  // where the links go (the fake writes nothing into them)
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& c : fake.calls) out.push_back(c.what);
    return out;
  }
  // The tables end at the highest slot that SetUp assigns: 20, 6 and 7.
  void* linkTable[21];
  void* persistTable[7];
  void* storeTable[8];
  FakeLink fake;
};

// The five setters in the order Save calls them, then the calls given.
std::vector<std::string> settersThen(const std::vector<std::string>& rest) {
  std::vector<std::string> calls = {"SetPath", "SetArguments", "SetWorkingDirectory", "SetDescription",
                                    "SetIconLocation"};
  calls.insert(calls.end(), rest.begin(), rest.end());
  return calls;
}

}  // namespace

TEST_F(ShellLinkCalls, EveryCallInOrder) {
  Shortcut s;
  s.Target = "C:\\R\\Rolva.exe";
  s.WorkingDir = "C:\\R";
  s.Description = "Rolva — такси";
  s.IconPath = "C:\\R\\Rolva.exe";
  s.IconIndex = -3;
  const std::string path = dir + "\\Rolva.lnk";
  ASSERT_FALSE(s.Save(path));

  EXPECT_EQ(fake.clsid, CLSID_ShellLink);
  EXPECT_EQ(fake.iid, IID_IShellLinkW);
  EXPECT_EQ(fake.context, DWORD(CLSCTX_INPROC_SERVER));
  EXPECT_EQ(fake.outer, nullptr);
  const std::vector<std::string> want = settersThen({"QueryInterface", "Save", "Release persist", "Release link"});
  EXPECT_EQ(names(), want);
  // The indexes below need the full list: 0 to 4 are the setters, 5 is QueryInterface and 6 is
  // Save.
  ASSERT_EQ(fake.calls.size(), want.size());
  EXPECT_EQ(fake.calls[0].text, L"C:\\R\\Rolva.exe");
  EXPECT_EQ(fake.calls[1].text, L"") << "empty arguments are an empty string, not a null pointer";
  EXPECT_EQ(fake.calls[2].text, L"C:\\R");
  EXPECT_EQ(fake.calls[3].text, L"Rolva — такси");
  EXPECT_EQ(fake.calls[4].text, L"C:\\R\\Rolva.exe");
  EXPECT_EQ(intptr_t(fake.calls[4].arg), -3);
  // Saved into memory through IPersistStream, and those bytes written as the
  // link's file.
  EXPECT_EQ(fake.calls[6].arg, 1u) << "fClearDirty TRUE";
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.lnk"}) << "in place, nothing left beside it";
  EXPECT_EQ(wideText(path), L"-") << "the bytes the link object saved";
}

// A failing setter does not stop the ones after it. The error is acted on when all five have run:
// no QueryInterface, just the release of the link.
TEST_F(ShellLinkCalls, FirstFailingSetterWinsAfterAllAreCalled) {
  fake.failing = {"SetArguments", "SetIconLocation"};
  win::Error err = Shortcut{}.Save("C:\\x.lnk");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), 0x80070057u);
  const std::vector<std::string> want = settersThen({"Release link"});
  EXPECT_EQ(names(), want);
}

TEST_F(ShellLinkCalls, SetPathFailing) {
  fake.failing = {"SetPath"};
  EXPECT_TRUE(Shortcut{}.Save("C:\\x.lnk"));
  const std::vector<std::string> want = settersThen({"Release link"});
  EXPECT_EQ(names(), want);
}

// No second object was obtained, so there is just the link to release.
TEST_F(ShellLinkCalls, NoPersistFile) {
  fake.failing = {"QueryInterface"};
  EXPECT_TRUE(Shortcut{}.Save("C:\\x.lnk"));
  const std::vector<std::string> want = settersThen({"QueryInterface", "Release link"});
  EXPECT_EQ(names(), want);
}

TEST_F(ShellLinkCalls, SaveFailingReleasesBoth) {
  fake.failing = {"Save"};
  win::Error err = Shortcut{}.Save(dir + "\\x.lnk");
  EXPECT_TRUE(list(dir).empty()) << "the fresh file is removed again";
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), 0x80070057u);
  // The interface obtained last is released first, on failure as on success.
  const std::vector<std::string> want = settersThen({"QueryInterface", "Save", "Release persist", "Release link"});
  EXPECT_EQ(names(), want);
}

// Without an object there is nothing to set or release, so the list stays empty.
TEST_F(ShellLinkCalls, CreateFailingCallsNothing) {
  fake.createResult = REGDB_E_CLASSNOTREG;
  win::Error err = Shortcut{}.Save("C:\\x.lnk");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(REGDB_E_CLASSNOTREG));
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ShellLinkCalls, OwnIdentityIsCommittedBeforeTheFileIsSaved) {
  // A link with its own AppUserModelID gets it through the link's property
  // store, committed before IPersistFile::Save writes the file; a link
  // without one never asks for the store. A failing step of the store stops
  // Save before anything is written.
  const std::vector<std::string> save = {"QueryInterface", "Save", "Release persist", "Release link"};
  const std::vector<std::string> store = {"QueryInterface store", "SetValue", "Commit", "Release store"};
  const struct {
    const char* what;
    std::string id;
    std::vector<std::string> failing;
    std::vector<std::string> calls;  // after the five setters
    bool saved;
  } cases[] = {
      {"no identity of its own", "", {}, save, true},
      {"own identity", "Rolva.Rolva.Admin", {}, {}, true},
      {"no property store", "Rolva.Rolva.Admin", {"QueryInterface store"}, {"QueryInterface store", "Release link"},
       false},
      {"value refused", "Rolva.Rolva.Admin", {"SetValue"},
       {"QueryInterface store", "SetValue", "Release store", "Release link"}, false},
      {"commit refused", "Rolva.Rolva.Admin", {"Commit"}, {"QueryInterface store", "SetValue", "Commit",
                                                           "Release store", "Release link"},
       false},
  };
  for (const auto& c : cases) {
    fake.calls.clear();
    fake.written.clear();
    fake.failing = c.failing;
    Shortcut s;
    s.AppUserModelID = c.id;
    win::Error err = s.Save(dir + "\\x.lnk");
    EXPECT_EQ(bool(err), !c.saved) << c.what;
    std::vector<std::string> want = c.calls;
    // An empty list in the row means the full run: the four store calls and then the four of save,
    // 13 calls with the setters.
    if (c.calls.empty()) {
      want = store;
      want.insert(want.end(), save.begin(), save.end());
    }
    EXPECT_EQ(names(), settersThen(want)) << c.what;
    // True for three of the five rows; without an identity, or without a store, no value is handed
    // over.
    const bool written = std::count(want.begin(), want.end(), "SetValue") > 0;
    ASSERT_EQ(fake.written.size(), written ? 1u : 0u) << c.what;
    if (!written) continue;
    // A GUID and a DWORD fill the key without padding, so a bytewise comparison holds.
    EXPECT_EQ(memcmp(&fake.written[0].key, &appUserModelIDKey, sizeof(PROPERTYKEY)), 0) << c.what;
    EXPECT_EQ(fake.written[0].type, VT_LPWSTR) << c.what;
    EXPECT_EQ(fake.written[0].text, L"Rolva.Rolva.Admin") << c.what;
  }
}

TEST_F(ShellLinkCalls, InstalledLinksAndTheirIdentities) {
  // A silent install with desktop links, its registration in a scratch
  // hive: which identity each of the four links is given.
  ScopedTemp temp("linkids");
  const std::string scratch = "Software\\RolvaTest-linkids-" + std::to_string(GetCurrentProcessId());
  HKEY root = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::Utf16(scratch), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                            nullptr),
            ERROR_SUCCESS);
  // From here on HKEY_CURRENT_USER means the scratch key for this process, so what the install
  // registers under it does not reach the user's own settings.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
  setup::options opts;
  opts.silent = true;
  opts.dir = scratchDir("linkids") + "\\Rolva";
  win::Error err = setup::install(opts, testExe("unit_tests.exe"));
  // Undone before the deletion, whose path is meant from the real HKEY_CURRENT_USER, and before
  // err is checked, so that a failed install does not leave the redirection to later tests.
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegCloseKey(root);
  RegDeleteTreeW(HKEY_CURRENT_USER, win::Utf16(scratch));
  RegDeleteKeyW(HKEY_CURRENT_USER, win::Utf16(scratch));
  removeTree(setup::dirName(opts.dir));
  ASSERT_FALSE(err) << err.text();

  // Each link file holds what the fake saved: the identity its thread gave
  // the link ("-": none).
  std::vector<std::pair<std::wstring, std::wstring>> links;
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* name : {"Rolva.lnk", "Rolva — Админка.lnk"}) {
      const std::string path = folder + "\\" + name;
      links.push_back({win::Utf16(name).str(), wideText(path)});
      DeleteFileW(win::Utf16(path));
    }
  std::sort(links.begin(), links.end());
  std::vector<std::pair<std::wstring, std::wstring>> want = {
      {L"Rolva.lnk", L"-"},
      {L"Rolva.lnk", L"-"},
      {L"Rolva — Админка.lnk", L"Rolva.Rolva.Admin"},
      {L"Rolva — Админка.lnk", L"Rolva.Rolva.Admin"},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(links, want) << "the Start-menu and the desktop link of each entry";
  EXPECT_EQ(win::Utf16(product::adminAppUserModelID).str(), L"Rolva.Rolva.Admin");
}

// SaveAll gives each link a worker of its own that is a single-threaded
// apartment of its own, the shell's model; the workers save side by side.
TEST_F(ShellLinkCalls, EachSaveInASingleThreadedApartmentOfItsOwn) {
  // Shared by the four saves, so it must outlive SaveAll and a save must not change it.
  Shortcut s;
  LinkSave saves[4];
  for (int i = 0; i < 4; ++i) saves[i] = {&s, dir + "\\link" + std::to_string(i) + ".lnk", {}};
  // Set before SaveAll starts its threads, which read it in fakeCreate.
  fake.together = 4;
  // Has to return after the workers are done: the results are read right below without further
  // waiting.
  win::SaveAll(saves);
  for (const LinkSave& save : saves) {
    EXPECT_FALSE(save.Err) << save.Path << ": " << save.Err.text();
  }
  ASSERT_EQ(fake.apartments.size(), 4u);
  std::vector<DWORD> threads;
  for (const Apartment& a : fake.apartments) {
    EXPECT_EQ(a.asked, S_OK);
    // The first single-threaded apartment of a process is its main one.
    EXPECT_TRUE(a.type == APTTYPE_STA || a.type == APTTYPE_MAINSTA)
        << "apartment type " << int(a.type) << " (1: the multithreaded one)";
    EXPECT_NE(a.thread, GetCurrentThreadId());
    threads.push_back(a.thread);
  }
  // unique compares neighbours, hence the sort; it returns the end when no thread id occurs twice.
  std::sort(threads.begin(), threads.end());
  EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end()) << "a thread for each link";
  EXPECT_TRUE(fake.allTogether) << "the four saves were under way at the same time";
}

TEST(ComCall, ObjectFirstThenArguments) {
  struct Obj {
    void** table;
  };
  // Static because the function below has to become a plain pointer, which a lambda with captures
  // cannot.
  static uintptr_t seen[4];
  void* table[4] = {};
  table[3] = reinterpret_cast<void*>(+[](void* self, uintptr_t a, uintptr_t b, uintptr_t c) -> uintptr_t {
    seen[0] = reinterpret_cast<uintptr_t>(self);
    seen[1] = a;
    seen[2] = b;
    seen[3] = c;
    // Wider than 32 bits, so a result cut down to an HRESULT would show.
    return 0xABCDEF0123ull;
  });
  Obj obj{table};
  EXPECT_EQ(win::comCall(&obj, 3, 11, 22, 33), uintptr_t(0xABCDEF0123ull)) << "the result word unchanged";
  EXPECT_EQ(seen[0], reinterpret_cast<uintptr_t>(&obj));
  EXPECT_EQ(seen[1], 11u);
  EXPECT_EQ(seen[2], 22u);
  EXPECT_EQ(seen[3], 33u);
}

// The names the link writer gives beside a link, and only those, are what
// the start of every run removes; the set-aside names of earlier versions
// too.
TEST(LinkTempNames, TheWritersFormsOnly) {
  const std::string link = "Rolva.lnk";
  const std::string made = win::LinkTempName("C:\\Start\\" + link);
  const std::string leaf = made.substr(made.rfind('\\') + 1);
  EXPECT_TRUE(setup::isLinkTempName(leaf, link)) << leaf;
  EXPECT_NE(win::LinkTempName(link), win::LinkTempName(link)) << "a fresh number each time";
  // Accepted is the link's name, then a dot, two numbers joined by a dash, .tmp and at most one
  // .old. With .old twice, .bak at the end or another link's name in front, the name is refused.
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"Rolva.lnk.4242-1.tmp", true},        {"Rolva.lnk.4242-17.tmp.old", true},
      {"Rolva.lnk", false},                  {"Rolva.lnk.tmp", false},
      {"Rolva.lnk.4242.tmp", false},         {"Rolva.lnk.4242-1.tmp.bak", false},
      {"Rolva.lnk.4242-x.tmp", false},       {"Rolva.lnk.old", false},
      {"Rolva.lnk.4242-1.tmp.old.old", false}, {"Rolva — Админка.lnk.1-1.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(setup::isLinkTempName(c.name, link), c.ours) << c.name;
}
