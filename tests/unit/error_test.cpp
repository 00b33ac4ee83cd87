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

namespace {

// The words a user reads for a Windows error, in each form the code can
// come in, whatever language packs Windows has.
struct Words {
  uint32_t code;
  const char* words;
};
const Words userWords[] = {
    {ERROR_FILE_NOT_FOUND, "файл не найден"},
    {ERROR_PATH_NOT_FOUND, "путь не найден"},
    {ERROR_ACCESS_DENIED, "отказано в доступе"},
    {ERROR_SHARING_VIOLATION, "файл занят другой программой"},
    {ERROR_BAD_NETPATH, "сетевой путь не найден"},
    {ERROR_DISK_FULL, "на диске недостаточно места"},
    {225 /* ERROR_VIRUS_INFECTED */, "антивирус нашёл в файле вирус или нежелательную программу"},
    {577 /* ERROR_INVALID_IMAGE_HASH */, "Windows не удалось проверить цифровую подпись файла"},
    {ERROR_ACCESS_DISABLED_BY_POLICY, "запуск программы запрещён групповой политикой"},
    {ERROR_CANT_ACCESS_FILE, "нет доступа к файлу"},
    {ERROR_NOT_A_REPARSE_POINT, "файл или папка не является ссылкой (точкой повторной обработки)"},
    {ERROR_CHILD_MUST_BE_VOLATILE, "во временном разделе реестра нельзя создать постоянный подраздел"},
    {ERROR_HANDLE_EOF, "файл короче, чем должен быть"},
};

// The HRESULTs of COM and of saving a link that are no Windows code.
const Words hresultWords[] = {
    {0x80004005, "неопознанная ошибка"},                   // E_FAIL
    {0x8007000E, "недостаточно памяти"},                   // E_OUTOFMEMORY
    {0x80070005, "отказано в доступе"},                    // E_ACCESSDENIED
    {0x80070057, "неверный параметр"},                     // E_INVALIDARG
    {0x80004002, "компонент Windows не поддерживает нужный интерфейс"},  // E_NOINTERFACE
    {0x8000FFFF, "непредвиденная ошибка"},                 // E_UNEXPECTED
    {0x80040154, "компонент Windows не зарегистрирован"},  // REGDB_E_CLASSNOTREG
    {0x80030002, "файл не найден"},                        // STG_E_FILENOTFOUND
    {0x80030003, "путь не найден"},                        // STG_E_PATHNOTFOUND
    {0x80030005, "отказано в доступе"},                    // STG_E_ACCESSDENIED
    {0x80030020, "файл занят другой программой"},          // STG_E_SHAREVIOLATION
    {0x80030021, "часть файла заблокирована другой программой"},  // STG_E_LOCKVIOLATION
    {0x80030070, "на диске недостаточно места"},           // STG_E_MEDIUMFULL
    {0x8003001D, "ошибка записи на устройство"},           // STG_E_WRITEFAULT
    {0x80030013, "диск защищён от записи"},                // STG_E_DISKISWRITEPROTECTED
    {0x800300FC, "недопустимое имя файла"},                // STG_E_INVALIDNAME
    {0x80030103, "не удалось сохранить файл"},             // STG_E_CANTSAVE
};

// The log's text: the system's English message, or "winapi error #N".
std::string englishText(uint32_t code) {
  const std::string raw = win::systemMessage(code);
  return raw.empty() ? "winapi error #" + std::to_string(code) : raw;
}

}  // namespace

TEST(ErrorWords, EveryCodeAUserMeetsHasRussianWords) {
  for (const Words& w : userWords) {
    SCOPED_TRACE(w.code);
    const uint32_t hr = 0x80070000u | w.code;
    EXPECT_EQ(Error::Win(w.code).userText(), w.words);
    EXPECT_EQ(Error::HResult(static_cast<int32_t>(hr)).userText(), w.words) << "its HRESULT form";
    EXPECT_EQ(Error::Win(w.code).text(), englishText(w.code)) << "the log's text stays the system's";
    EXPECT_EQ(Error::HResult(static_cast<int32_t>(hr)).text(), englishText(hr));
  }
  for (const Words& w : hresultWords) {
    SCOPED_TRACE(w.code);
    const Error e = Error::HResult(static_cast<int32_t>(w.code));
    EXPECT_EQ(e.userText(), w.words);
    EXPECT_EQ(e.text(), englishText(w.code));
    EXPECT_EQ(e.code(), w.code);
  }
}

// A code without words of the setup's own reads as the system has it; one
// that Windows has no text for reads as Russian words with the number.
TEST(ErrorWords, OtherCodes) {
  EXPECT_EQ(Error::Win(ERROR_MOD_NOT_FOUND).userText(), win::userSystemMessage(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(Error::Win(ERROR_MOD_NOT_FOUND).userText().empty());
  const Error unknown = Error::Win(0x2000FFFF);
  EXPECT_EQ(unknown.text(), "winapi error #536936447");
  EXPECT_EQ(unknown.userText(), "Windows сообщила об ошибке с кодом 0x2000FFFF");
  EXPECT_EQ(Error::Win(0x7FF0).userText(), "Windows сообщила об ошибке с кодом 32752");
  EXPECT_EQ(Error::Win(0).text(), "invalid argument");
  EXPECT_EQ(Error::Win(0).userText(), "Windows сообщила о сбое, не назвав его причину");
  EXPECT_EQ(Error::New("свой текст").userText(), "свой текст");
}

// Every Windows error written into another error's text is given in words,
// wherever it stands: as the cause (%w), as another error beside it (%v,
// %s), in a text wrapped by hand, several levels deep. Quoted (%q) it stays
// as the log has it.
TEST(ErrorWords, InsideOtherErrors) {
  const Error denied = Error::Win(ERROR_ACCESS_DENIED);
  const Error busy = Error::Win(ERROR_SHARING_VIOLATION);
  const Error kept = Errorf("%w (прежний файл оставлен как %s: %v)", denied, "C:\\A\\Rolva.exe.old", busy);
  EXPECT_EQ(kept.text(), denied.text() + " (прежний файл оставлен как C:\\A\\Rolva.exe.old: " + busy.text() + ")");
  EXPECT_EQ(kept.userText(),
            "отказано в доступе (прежний файл оставлен как C:\\A\\Rolva.exe.old: файл занят другой программой)");
  EXPECT_TRUE(kept.is(denied));
  EXPECT_FALSE(kept.is(busy)) << "only the %w error is the cause";

  const Error outer = Errorf("не удалось записать %s: %w", "C:\\A\\Rolva.exe", kept);
  EXPECT_EQ(outer.userText(), "не удалось записать C:\\A\\Rolva.exe: " + kept.userText());
  EXPECT_EQ(outer.text(), "не удалось записать C:\\A\\Rolva.exe: " + kept.text());

  const Error byHand = Error::Wrap("установка: " + busy.text() + " (снова)", busy);
  EXPECT_EQ(byHand.userText(), "установка: файл занят другой программой (снова)");

  const Error quoted = Errorf("имя %q: %s", busy, denied);
  EXPECT_EQ(quoted.userText(), "имя " + win::quote(busy.text()) + ": отказано в доступе");

  // Words with no code: the same text, a code of its own no longer seen.
  const Error copy = Errorf("%v", Error::Win(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(copy.code(), 0u);
  EXPECT_EQ(copy.userText(), "файл не найден");
}
