/*
 * Copies a file in pieces of at most 1 MiB through one heap buffer, handing each piece to writeAll
 * before the next is read.
 */
#include "copy_file.h"

#include <windows.h>

#include <memory>
#include <new>

#include "fs.h"
#include "path.h"
#include "win/handle.h"

namespace setup {

win::Error copyFileData(const std::string& from, void* to, bool& reading) {
  reading = true;
  if (from.empty()) return win::Error::Win(ERROR_PATH_NOT_FOUND);
  win::Handle in(CreateFileW(sysPath(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return win::Error::Last();
  constexpr DWORD chunk = 1 << 20;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[chunk]);
  if (!buf) return win::Error::Win(ERROR_NOT_ENOUGH_MEMORY);
  for (;;) {
    DWORD got = 0;
    // Set again on each pass, because the write before it left the flag false. A read of 0 bytes
    // is the end of the file, so an empty file succeeds without a write.
    reading = true;
    if (!ReadFile(in.Get(), buf.get(), chunk, &got, nullptr)) return win::Error::Last();
    reading = false;
    if (got == 0) return {};
    if (win::Error err = writeAll(to, buf.get(), got)) return err;
  }
}

}  // namespace setup
