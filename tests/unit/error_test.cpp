#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "constants.h"
#include "win/error.h"
#include "win/format.h"
#include "win/procs.h"
#include "win/utf16.h"

using win::Error;
using win::Errorf;

namespace {

// The system's own English message for a code, as FormatMessageW gives it.
std::string rawMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0x409, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out = n ? win::fromUtf16(std::wstring_view(buf, n)) : std::string();
  LocalFree(buf);
  return out;
}

}  // namespace

TEST(Error, Empty) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.text(), "");
  EXPECT_EQ(e.code(), 0u);
  EXPECT_TRUE(e.is(Error()));
  EXPECT_FALSE(e.is(setup::errCancelled));
}

TEST(Error, SystemMessage) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_MOD_NOT_FOUND}) {
    std::string raw = rawMessage(code);
    ASSERT_FALSE(raw.empty()) << code;
    ASSERT_EQ(raw.back(), '\n') << "the system's text ends with a line break";
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    Error e = Error::Win(code);
    EXPECT_TRUE(e);
    EXPECT_EQ(e.text(), raw);
    EXPECT_EQ(e.code(), code);
  }
  // An HRESULT of the Win32 facility has the message of its code.
  Error hr = Error::HResult(static_cast<int32_t>(0x80070005));
  EXPECT_EQ(hr.code(), 0x80070005u);
  EXPECT_EQ(hr.text(), Error::Win(ERROR_ACCESS_DENIED).text());
}

TEST(Error, UnknownCodeAndZero) {
  EXPECT_EQ(Error::Win(0x20001234).text(), "winapi error #536875572");
  EXPECT_EQ(Error::Win(0x20001234).code(), 0x20001234u);
  EXPECT_EQ(Error::HResult(static_cast<int32_t>(0xA0001234)).text(), "winapi error #2684359220");
  Error zero = Error::Win(0);
  EXPECT_TRUE(zero);
  EXPECT_EQ(zero.text(), "invalid argument");
  EXPECT_TRUE(zero.is(win::errInvalidArgument()));
  SetLastError(0);
  EXPECT_EQ(Error::Last().text(), "invalid argument");
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Error::Last().code(), uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST(Error, WrapAndIdentity) {
  const Error cause = Error::Win(ERROR_ACCESS_DENIED);
  const Error once = Errorf("не удалось создать папку: %w", cause);
  const Error twice = Errorf("установка: %w", once);
  EXPECT_EQ(twice.text(), "установка: не удалось создать папку: " + cause.text());
  EXPECT_TRUE(twice.is(once));
  EXPECT_TRUE(twice.is(cause));
  EXPECT_TRUE(twice.is(twice));
  EXPECT_EQ(twice.code(), uint32_t(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(twice.cause().is(once));
  // Identity, not equal text.
  EXPECT_FALSE(Error::New("отменено").is(setup::errCancelled));
  EXPECT_FALSE(once.is(twice));
  const Error cancelled = Errorf("отказ: %w", setup::errCancelled);
  EXPECT_TRUE(cancelled.is(setup::errCancelled));
  EXPECT_EQ(setup::errCancelled.text(), "отменено");
}

// An error's text and identity live as long as any copy of it, whichever
// copy goes last and on whichever thread: the wrapping error, the original,
// a cause taken out, an error assigned to itself, copies dropped side by side.
TEST(Error, CopiesOutliveTheOriginal) {
  Error cause;
  Error kept;
  {
    Error original = Error::New("первая");
    Error wrapped = Errorf("вторая: %w", original);
    cause = wrapped.cause();
    kept = wrapped;
  }
  EXPECT_EQ(cause.text(), "первая");
  EXPECT_EQ(kept.text(), "вторая: первая");
  EXPECT_TRUE(kept.is(cause));

  Error alone = Error::New("одна");
  const Error& same = alone;
  alone = same;
  EXPECT_EQ(alone.text(), "одна");
  alone = std::move(alone);
  EXPECT_EQ(alone.text(), "одна");
  Error moved = std::move(alone);
  EXPECT_FALSE(alone);
  EXPECT_EQ(moved.text(), "одна");
  moved = Error();
  EXPECT_FALSE(moved);

  const Error shared = Errorf("общая: %w", setup::errCancelled);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(CreateThread(nullptr, 0, [](void* p) -> DWORD {
      const Error& e = *static_cast<const Error*>(p);
      for (int k = 0; k < 100000; ++k) {
        Error copy = e;
        Error other = copy;
        other = std::move(copy);
      }
      return 0;
    }, const_cast<Error*>(&shared), 0, nullptr));
  for (HANDLE t : threads) {
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  EXPECT_EQ(shared.text(), "общая: отменено");
  EXPECT_TRUE(shared.is(setup::errCancelled));
}

TEST(Procs, ResolutionErrors) {
  win::Proc noDll{L"rolva-no-such-library.dll", "Anything"};
  Error e = win::Find(noDll);
  EXPECT_EQ(e.text(), "Failed to load rolva-no-such-library.dll: " + Error::Win(ERROR_MOD_NOT_FOUND).text());
  EXPECT_EQ(e.code(), uint32_t(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(noDll.addr, nullptr);

  win::Proc noProc{L"kernel32.dll", "RolvaNoSuchProcedure"};
  e = win::Find(noProc);
  EXPECT_EQ(e.text(),
            "Failed to find RolvaNoSuchProcedure procedure in kernel32.dll: " + Error::Win(ERROR_PROC_NOT_FOUND).text());
  EXPECT_EQ(win::Fn<void (*)()>(noProc), nullptr);

  // Resolved once, then kept; a preset fake wins until reset.
  win::Proc tick{L"kernel32.dll", "GetTickCount"};
  ASSERT_TRUE(win::Find(tick).ok());
  EXPECT_EQ(tick.addr, reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));
  static int calls = 0;
  auto fake = +[]() -> DWORD { return ++calls, 7; };
  win::Preset(tick, reinterpret_cast<void*>(fake));
  EXPECT_EQ(win::Fn<DWORD(WINAPI*)()>(tick)(), 7u);
  EXPECT_EQ(calls, 1);
  win::Preset(tick, nullptr);
  EXPECT_NE(win::Fn<DWORD(WINAPI*)()>(tick), nullptr);
  EXPECT_NE(tick.addr, reinterpret_cast<void*>(fake));
}
