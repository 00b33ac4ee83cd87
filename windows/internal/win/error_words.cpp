// The setup's own Russian words for the Windows errors its users can meet.
// Windows has Russian messages only where the Russian language pack is
// installed; these words do not depend on it.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "win/error.h"

namespace win {

namespace {

// The tables as written; the image holds them packed (below).
struct Words {
  uint32_t code;
  const char* text;
};

// Windows error codes (as GetLastError gives them), in order.
constexpr Words win32Words[] = {
    {1, "файловая система или устройство не поддерживают это действие"},  // ERROR_INVALID_FUNCTION
    {2, "файл не найден"},                                                // ERROR_FILE_NOT_FOUND
    {3, "путь не найден"},                                                // ERROR_PATH_NOT_FOUND
    {4, "открыто слишком много файлов"},                                  // ERROR_TOO_MANY_OPEN_FILES
    {5, "отказано в доступе"},                                            // ERROR_ACCESS_DENIED
    {6, "неверный дескриптор"},                                           // ERROR_INVALID_HANDLE
    {8, "недостаточно памяти"},                                           // ERROR_NOT_ENOUGH_MEMORY
    {14, "недостаточно памяти"},                                          // ERROR_OUTOFMEMORY
    {15, "диск не найден"},                                               // ERROR_INVALID_DRIVE
    {17, "файл нельзя перенести на другой диск"},                         // ERROR_NOT_SAME_DEVICE
    {19, "диск защищён от записи"},                                       // ERROR_WRITE_PROTECT
    {21, "устройство не готово"},                                         // ERROR_NOT_READY
    {23, "ошибка в данных на диске"},                                     // ERROR_CRC
    {25, "ошибка поиска на диске"},                                       // ERROR_SEEK
    {29, "ошибка записи на устройство"},                                  // ERROR_WRITE_FAULT
    {30, "ошибка чтения с устройства"},                                   // ERROR_READ_FAULT
    {31, "устройство не работает"},                                       // ERROR_GEN_FAILURE
    {32, "файл занят другой программой"},                                 // ERROR_SHARING_VIOLATION
    {33, "часть файла заблокирована другой программой"},                  // ERROR_LOCK_VIOLATION
    {38, "файл короче, чем должен быть"},                                 // ERROR_HANDLE_EOF
    {39, "диск заполнен"},                                                // ERROR_HANDLE_DISK_FULL
    {50, "действие не поддерживается"},                                   // ERROR_NOT_SUPPORTED
    {51, "удалённый компьютер недоступен"},                               // ERROR_REM_NOT_LIST
    {53, "сетевой путь не найден"},                                       // ERROR_BAD_NETPATH
    {59, "непредвиденная ошибка сети"},                                   // ERROR_UNEXP_NET_ERR
    {64, "сетевое имя больше недоступно"},                                // ERROR_NETNAME_DELETED
    {65, "отказано в доступе к сети"},                                    // ERROR_NETWORK_ACCESS_DENIED
    {67, "сетевое имя не найдено"},                                       // ERROR_BAD_NET_NAME
    {80, "файл уже существует"},                                          // ERROR_FILE_EXISTS
    {82, "не удалось создать файл или папку"},                            // ERROR_CANNOT_MAKE
    {87, "неверный параметр"},                                            // ERROR_INVALID_PARAMETER
    {112, "на диске недостаточно места"},                                 // ERROR_DISK_FULL
    {123, "недопустимое имя файла или папки"},                            // ERROR_INVALID_NAME
    {145, "папка не пуста"},                                              // ERROR_DIR_NOT_EMPTY
    {161, "неверный путь"},                                               // ERROR_BAD_PATHNAME
    {170, "ресурс занят"},                                                // ERROR_BUSY
    {183, "файл или папка с таким именем уже существует"},                // ERROR_ALREADY_EXISTS
    {193, "файл не является программой для Windows или повреждён"},       // ERROR_BAD_EXE_FORMAT
    {206, "имя файла или путь слишком длинные"},                          // ERROR_FILENAME_EXCED_RANGE
    {216, "программа не подходит для этого компьютера"},                  // ERROR_EXE_MACHINE_TYPE_MISMATCH
    {225, "антивирус нашёл в файле вирус или нежелательную программу"},   // ERROR_VIRUS_INFECTED
    {226, "антивирус удалил файл как вирус или нежелательную программу"},  // ERROR_VIRUS_DELETED
    {267, "неверное имя папки"},                                          // ERROR_DIRECTORY
    {303, "файл помечен для удаления"},                                   // ERROR_DELETE_PENDING
    {483, "аппаратная ошибка устройства"},                                // ERROR_DEVICE_HARDWARE_ERROR
    {577, "Windows не удалось проверить цифровую подпись файла"},         // ERROR_INVALID_IMAGE_HASH
    {740, "нужны права администратора"},                                  // ERROR_ELEVATION_REQUIRED
    {1005, "на томе нет известной Windows файловой системы"},             // ERROR_UNRECOGNIZED_VOLUME
    {1006, "том файла изменён извне, файл больше недоступен"},            // ERROR_FILE_INVALID
    {1009, "реестр повреждён"},                                           // ERROR_BADDB
    {1015, "реестр повреждён"},                                           // ERROR_REGISTRY_CORRUPT
    {1016, "ошибка ввода-вывода в реестре"},                              // ERROR_REGISTRY_IO_FAILED
    {1018, "раздел реестра помечен для удаления"},                        // ERROR_KEY_DELETED
    {1021, "во временном разделе реестра нельзя создать постоянный подраздел"},  // ERROR_CHILD_MUST_BE_VOLATILE
    {1117, "ошибка ввода-вывода на устройстве"},                          // ERROR_IO_DEVICE
    {1155, "нет программы, сопоставленной с этим файлом"},                // ERROR_NO_ASSOCIATION
    {1223, "действие отменено пользователем"},                            // ERROR_CANCELLED
    {1224, "файл открыт другой программой"},                              // ERROR_USER_MAPPED_FILE
    {1260, "запуск программы запрещён групповой политикой"},              // ERROR_ACCESS_DISABLED_BY_POLICY
    {1314, "у учётной записи нет нужной привилегии"},                     // ERROR_PRIVILEGE_NOT_HELD
    {1392, "файл или папка повреждены, чтение невозможно"},               // ERROR_FILE_CORRUPT
    {1450, "недостаточно системных ресурсов"},                            // ERROR_NO_SYSTEM_RESOURCES
    {1455, "файл подкачки слишком мал"},                                  // ERROR_COMMITMENT_LIMIT
    {1460, "время ожидания истекло"},                                     // ERROR_TIMEOUT
    {1816, "недостаточно квоты"},                                         // ERROR_NOT_ENOUGH_QUOTA
    {1920, "нет доступа к файлу"},                                        // ERROR_CANT_ACCESS_FILE
    {1921, "имя файла не удаётся разрешить"},                             // ERROR_CANT_RESOLVE_FILENAME
    {4390, "файл или папка не является ссылкой (точкой повторной обработки)"},  // ERROR_NOT_A_REPARSE_POINT
    {4392, "данные ссылки (точки повторной обработки) повреждены"},       // ERROR_INVALID_REPARSE_DATA
    {4393, "неверный тип ссылки (точки повторной обработки)"},            // ERROR_REPARSE_TAG_INVALID
    {4394, "тип ссылки (точки повторной обработки) не тот, что ожидался"},  // ERROR_REPARSE_TAG_MISMATCH
    {4551, "запуск файла запрещён политикой управления приложениями"},    // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION
};

// HRESULTs of COM and of the shell-link calls that are not a Windows code
// in the HRESULT form.
constexpr Words hresultWords[] = {
    {0x80004001, "действие не поддерживается"},                 // E_NOTIMPL
    {0x80004002, "компонент Windows не поддерживает нужный интерфейс"},  // E_NOINTERFACE
    {0x80004003, "неверный указатель"},                         // E_POINTER
    {0x80004004, "действие прервано"},                          // E_ABORT
    {0x80004005, "неопознанная ошибка"},                        // E_FAIL
    {0x8000FFFF, "непредвиденная ошибка"},                      // E_UNEXPECTED
    {0x800300FC, "недопустимое имя файла"},                     // STG_E_INVALIDNAME
    {0x800300FD, "неопознанная ошибка при записи файла"},       // STG_E_UNKNOWN
    {0x80030103, "не удалось сохранить файл"},                  // STG_E_CANTSAVE
    {0x80040154, "компонент Windows не зарегистрирован"},       // REGDB_E_CLASSNOTREG
    {0x800401F0, "компоненты COM не подготовлены к работе"},    // CO_E_NOTINITIALIZED
};

// The texts packed when compiling, one byte per character: ASCII as it is,
// the Russian letters as Windows-1251 has them (А to я as 0xC0 to 0xFF,
// Ё 0xA8, ё 0xB8). In UTF-8 each letter takes two bytes, and each text a
// pointer of eight in its table.
// Not constexpr: packing a text with another letter fails to compile.
void letterWithoutPackedForm() {}

constexpr unsigned char packedLetter(const char* p, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  len = 2;
  const unsigned cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(p[1]) & 0x3Fu);
  if ((c & 0xE0u) != 0xC0u) letterWithoutPackedForm();
  if (cp >= 0x410 && cp <= 0x44F) return static_cast<unsigned char>(cp - 0x410 + 0xC0);
  if (cp == 0x401) return 0xA8;
  if (cp == 0x451) return 0xB8;
  letterWithoutPackedForm();
  return 0;
}

template <size_t Count>
consteval size_t packedBytes(const Words (&words)[Count]) {
  size_t n = 0;
  for (const Words& w : words)
    for (size_t i = 0, len = 0; w.text[i]; i += len, ++n) packedLetter(w.text + i, len);
  return n;
}

template <size_t Count, size_t Bytes>
struct Packed {
  uint32_t codes[Count];
  uint16_t ends[Count];  // where each text ends in `text`
  unsigned char text[Bytes];
};

template <size_t Bytes, size_t Count>
consteval Packed<Count, Bytes> pack(const Words (&words)[Count]) {
  static_assert(Bytes <= 0xFFFF);
  Packed<Count, Bytes> out{};
  size_t n = 0;
  for (size_t k = 0; k < Count; ++k) {
    out.codes[k] = words[k].code;
    for (size_t i = 0, len = 0; words[k].text[i]; i += len) out.text[n++] = packedLetter(words[k].text + i, len);
    out.ends[k] = static_cast<uint16_t>(n);
  }
  return out;
}

constexpr auto win32Packed = pack<packedBytes(win32Words)>(win32Words);
constexpr auto hresultPacked = pack<packedBytes(hresultWords)>(hresultWords);

// The text for code in UTF-8, or empty.
std::string find(const uint32_t* codes, const uint16_t* ends, size_t count, const unsigned char* text, uint32_t code) {
  std::string out;
  for (size_t k = 0; k < count; ++k) {
    if (codes[k] != code) continue;
    for (size_t i = k ? ends[k - 1] : 0; i < ends[k]; ++i) {
      const unsigned char c = text[i];
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        continue;
      }
      const unsigned cp = c == 0xA8 ? 0x401 : c == 0xB8 ? 0x451 : c - 0xC0 + 0x410;
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    break;
  }
  return out;
}

template <class P>
std::string find(const P& table, uint32_t code) {
  return find(table.codes, table.ends, std::size(table.codes), table.text, code);
}

}  // namespace

std::string russianWords(uint32_t code) {
  if (std::string t = find(hresultPacked, code); !t.empty()) return t;
  // A Windows code in its HRESULT form (facility 7), and the storage
  // HRESULTs (facility 3) whose low word repeats the Windows code of the
  // same meaning (STG_E_FILENOTFOUND 0x80030002, STG_E_MEDIUMFULL
  // 0x80030070, STG_E_SHAREVIOLATION 0x80030020, ...).
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  else if ((code & 0xFFFFFF00u) == 0x80030000u) code &= 0xFFu;
  else if (code > 0xFFFFu) return {};
  return find(win32Packed, code);
}

}  // namespace win
