// TaskDialog::Show and MessageBox against fake procedures: the exact
// TASKDIALOGCONFIG and message-box arguments, and the answers read back.
#include <gtest/gtest.h>

#include "testutil.h"
#include "win/dialog.h"
#include "win/procs.h"

using testutil::FakeDialogs;
using testutil::SeenTaskDialog;

namespace {

// The bit win::MessageBox adds to the caller's flags; Windows then brings the box to the
// foreground.
constexpr uint32_t setForeground = 0x00010000;

// The expected hInstance, got through GetModuleHandleW directly. win::Instance uses
// GetModuleHandleExW from the procedure table, so the two values come by different calls.
uintptr_t ownModule() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }

// Fills every field the tests compare except Owner, mostly with differing values so that swapped
// fields show. The default is the second button, so a default simply taken from the first one
// would fail.
win::TaskDialog fullRecord() {
  win::TaskDialog d;
  d.Title = "Установка Rolva";
  d.Instruction = "Главное";
  d.Content = "Текст";
  d.Buttons = {{100, "Первая\nзаметка"}, {102, "Вторая"}};
  d.CommandLinks = true;
  d.CommonButtons = 0x8;
  d.DefaultButton = 102;
  d.Verification = "Галочка";
  d.VerificationChecked = true;
  d.Footer = "Подвал";
  d.Icon = 1;
  return d;
}

}  // namespace

TEST(TaskDialogShow, FullRecordLayout) {
  FakeDialogs fake;
  // The answer 100 differs from the record's DefaultButton 102, so r.button cannot pass by echoing
  // the default.
  fake.taskDialog(S_OK, 100, true);
  const win::TaskDialog d = fullRecord();
  auto r = d.Show();
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  ASSERT_EQ(fake.taskDialogs.size(), 1u);
  const SeenTaskDialog& s = fake.taskDialogs[0];
  // TASKDIALOGCONFIG is declared with one-byte packing; with 8-byte handles and pointers its
  // fields add up to 160. A copy of the structure with natural alignment would be larger.
  EXPECT_EQ(s.cbSize, 160u);
  EXPECT_EQ(s.parent, 0u);
  EXPECT_EQ(s.instance, ownModule());
  EXPECT_NE(s.instance, 0u);
  EXPECT_EQ(s.flags, 0x0118u);
  // The caller's common buttons are passed through unchanged, beside the two custom ones.
  EXPECT_EQ(s.commonButtons, 0x8u);
  EXPECT_EQ(s.title, "Установка Rolva");
  EXPECT_EQ(s.icon, 1u);
  EXPECT_EQ(s.instruction, "Главное");
  EXPECT_EQ(s.content, "Текст");
  EXPECT_EQ(s.buttonCount, 2u);
  ASSERT_EQ(s.buttons.size(), 2u);
  EXPECT_EQ(s.buttons[0].id, 100);
  // The line break has to arrive untouched, since it separates a command link's title from its
  // note.
  EXPECT_EQ(s.buttons[0].text, "Первая\nзаметка");
  EXPECT_EQ(s.buttons[1].id, 102);
  EXPECT_EQ(s.buttons[1].text, "Вторая");
  EXPECT_EQ(s.defaultButton, 102);
  EXPECT_EQ(s.verification, "Галочка");
  EXPECT_EQ(s.footer, "Подвал");
  EXPECT_TRUE(s.restZero);
  EXPECT_TRUE(s.resultsZero);
  EXPECT_EQ(r.button, 100);
  EXPECT_TRUE(r.verified);
  // The record is left as it was.
  EXPECT_EQ(d.Buttons.size(), 2u);
  EXPECT_EQ(d.Title, "Установка Rolva");
  EXPECT_EQ(fake.unscripted, 0);
}

TEST(TaskDialogShow, FlagsAndEmptyFields) {
  struct Case {
    const char* what;
    uintptr_t owner;
    bool links, checked;
    uint32_t flags;
  };
  // Each option adds its own bit to the base 0x0008: command links 0x0010, the ticked box 0x0100,
  // an owner 0x1000. All together give 0x1118.
  const Case cases[] = {
      {"neither", 0, false, false, 0x0008},
      {"command links", 0, true, false, 0x0018},
      {"box ticked", 0, false, true, 0x0108},
      {"both", 0, true, true, 0x0118},
      {"owner", 0x1234, false, false, 0x1008},
      {"owner and both", 0x1234, true, true, 0x1118},
  };
  for (const Case& c : cases) {
    FakeDialogs fake;
    fake.taskDialog(S_OK, 2, false);
    win::TaskDialog d;  // every text empty, no buttons
    d.Owner = c.owner;
    d.CommandLinks = c.links;
    d.VerificationChecked = c.checked;
    d.Icon = 0xFFFE;
    auto r = d.Show();
    ASSERT_TRUE(r.err.ok()) << c.what;
    ASSERT_EQ(fake.taskDialogs.size(), 1u) << c.what;
    const SeenTaskDialog& s = fake.taskDialogs[0];
    EXPECT_EQ(s.flags, c.flags) << c.what;
    EXPECT_EQ(s.parent, c.owner) << c.what;
    EXPECT_EQ(s.cbSize, 160u) << c.what;
    EXPECT_EQ(s.icon, 0xFFFEu) << c.what;
    // An empty string must become a null pointer, not a pointer to empty text; the fake reports
    // null as nullopt. The same holds for the four texts below.
    EXPECT_EQ(s.title, std::nullopt) << c.what;
    EXPECT_EQ(s.instruction, std::nullopt) << c.what;
    EXPECT_EQ(s.content, std::nullopt) << c.what;
    EXPECT_EQ(s.verification, std::nullopt) << c.what;
    EXPECT_EQ(s.footer, std::nullopt) << c.what;
    EXPECT_EQ(s.buttonCount, 0u) << c.what;
    // Without buttons the array pointer is null as well, not only the count 0.
    EXPECT_TRUE(s.buttonsNull) << c.what;
    EXPECT_EQ(s.defaultButton, 0) << c.what;
    EXPECT_EQ(s.commonButtons, 0u) << c.what;
    EXPECT_TRUE(s.restZero) << c.what;
    EXPECT_EQ(r.button, 2) << c.what;
    EXPECT_FALSE(r.verified) << c.what;
  }
}

TEST(TaskDialogShow, EmptyButtonTextIsNull) {
  FakeDialogs fake;
  fake.taskDialog(S_OK, 7);
  win::TaskDialog d;
  // A button is kept even when its text is empty: the array still has one entry with id 101, and
  // only its text pointer is null.
  d.Buttons = {{101, ""}};
  auto r = d.Show();
  ASSERT_TRUE(r.err.ok());
  ASSERT_EQ(fake.taskDialogs.at(0).buttons.size(), 1u);
  EXPECT_EQ(fake.taskDialogs[0].buttons[0].id, 101);
  EXPECT_EQ(fake.taskDialogs[0].buttons[0].text, std::nullopt);
  EXPECT_FALSE(fake.taskDialogs[0].buttonsNull);
  EXPECT_EQ(r.button, 7);
}

TEST(TaskDialogShow, Answers) {
  struct Case {
    int32_t hr;
    int button;
    bool verified;
    bool ok;
  };
  // The sign of the HRESULT decides: S_FALSE is 1 and passes its answer on, the E_ codes are
  // negative and do not. 0x80070490 does not fit a positive int32_t, hence the cast, which makes
  // it negative.
  const Case cases[] = {
      {S_OK, 100, true, true},
      {S_OK, 8, false, true},
      {S_FALSE, 101, false, true},  // any non-negative HRESULT is success
      {E_OUTOFMEMORY, 100, true, false},
      {E_INVALIDARG, 2, false, false},
      {static_cast<int32_t>(0x80070490), 100, false, false},
  };
  for (const Case& c : cases) {
    FakeDialogs fake;
    fake.taskDialog(c.hr, c.button, c.verified);
    win::TaskDialog d = fullRecord();
    auto r = d.Show();
    if (c.ok) {
      EXPECT_TRUE(r.err.ok()) << c.hr;
      EXPECT_EQ(r.button, c.button) << c.hr;
      EXPECT_EQ(r.verified, c.verified) << c.hr;
    } else {
      // The answer written before the failure is not passed on.
      ASSERT_FALSE(r.err.ok()) << c.hr;
      // Cast back to unsigned, because code() holds the same 32 bits without a sign.
      EXPECT_EQ(r.err.code(), static_cast<uint32_t>(c.hr));
      EXPECT_EQ(r.err.text(), win::Error::HResult(c.hr).text());
      EXPECT_EQ(r.button, 0);
      EXPECT_FALSE(r.verified);
    }
  }
}

// With the library or the procedure missing, Show returns the resolution
// error without calling anything, and resolves again on the next call.
TEST(TaskDialogShow, ResolutionErrors) {
  win::Proc& p = win::procs::TaskDialogIndirect;
  // An address already in the entry would be used as it is, and the library names set below would
  // never be tried.
  win::Preset(p, nullptr);
  const wchar_t* realDll = p.dll;
  struct Case {
    const wchar_t* dll;
    std::string prefix;
  };
  // One case for each step of the resolution: a library that does not load, then one that loads
  // but lacks the procedure.
  const Case cases[] = {
      {L"rolva-no-such-library.dll", "Failed to load rolva-no-such-library.dll: "},
      {L"version.dll", "Failed to find TaskDialogIndirect procedure in version.dll: "},
  };
  for (const Case& c : cases) {
    p.dll = c.dll;
    auto r = fullRecord().Show();
    // Restored right after the call, since the ASSERT below can leave the test while p still names
    // the wrong library.
    p.dll = realDll;
    ASSERT_FALSE(r.err.ok());
    EXPECT_EQ(r.err.text().rfind(c.prefix, 0), 0u) << r.err.text();
    EXPECT_GT(r.err.text().size(), c.prefix.size()) << "the system's message follows";
    EXPECT_EQ(r.button, 0);
    EXPECT_FALSE(r.verified);
    // The failed lookup leaves the entry empty, which is what lets a later call resolve again.
    EXPECT_EQ(p.addr, nullptr);
  }
  FakeDialogs fake;
  fake.taskDialog(S_OK, 100);
  EXPECT_TRUE(fullRecord().Show().err.ok());
  EXPECT_EQ(fake.taskDialogs.size(), 1u);
}

namespace {
// Writes a handle and then fails, so a caller that looks at the output without checking the result
// would pass 0x5555 on as the instance.
BOOL WINAPI failingGetModuleHandleEx(DWORD, LPCWSTR, HMODULE* h) {
  *h = reinterpret_cast<HMODULE>(0x5555);  // garbage that must not be used
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}
}  // namespace

TEST(TaskDialogShow, Instance) {
  EXPECT_EQ(win::Instance(), ownModule());
  win::Preset(win::procs::GetModuleHandleExW, reinterpret_cast<void*>(&failingGetModuleHandleEx));
  uintptr_t failed = win::Instance();
  FakeDialogs fake;
  fake.taskDialog(S_OK, 100);
  auto r = fullRecord().Show();
  // Removed before the assertions, so that an early return from the test cannot leave the failing
  // lookup in the shared table.
  win::Preset(win::procs::GetModuleHandleExW, nullptr);
  EXPECT_EQ(failed, 0u);
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(fake.taskDialogs.at(0).instance, 0u) << "a failing lookup leaves hInstance 0";
}

TEST(MessageBox, Arguments) {
  struct Case {
    uintptr_t owner;
    uint32_t flags;
    int answer;
    uint32_t passed;
  };
  // The bit is or-ed in, not added: 0x21 becomes 0x10021, while 0x10044 stays as it is, where an
  // addition would give 0x20044.
  const Case cases[] = {
      {0, 0x21, 1, 0x10021},
      {0, 0x24, 6, 0x10024},
      {0, 0x10, 0, 0x10010},          // a failing box gives 0
      {0x4321, 0x10044, 7, 0x10044},  // already set: unchanged
  };
  for (const Case& c : cases) {
    FakeDialogs fake;
    fake.messageBox(c.answer);
    // The quotation marks and the dash are outside ASCII, so the call also covers the conversion
    // of both texts.
    int got = win::MessageBox(c.owner, "Заголовок", "Текст «в кавычках» — с тире", c.flags);
    EXPECT_EQ(got, c.answer);
    ASSERT_EQ(fake.messageBoxes.size(), 1u);
    EXPECT_EQ(fake.messageBoxes[0].owner, c.owner);
    EXPECT_EQ(fake.messageBoxes[0].caption, "Заголовок");
    EXPECT_EQ(fake.messageBoxes[0].text, "Текст «в кавычках» — с тире");
    EXPECT_EQ(fake.messageBoxes[0].flags, c.passed);
    EXPECT_EQ(fake.messageBoxes[0].flags & setForeground, setForeground);
  }
}
