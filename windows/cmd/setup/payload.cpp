// Where the packed bytes lie in the setup's own file. Decoding them is
// unpack.cpp's.
#include "payload.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "constants.h"
#include "fs.h"
#include "own_path.h"
#include "path.h"

namespace setup {

namespace {

// The little-endian number of 4 bytes.
uint32_t le32(const unsigned char* p) {
  // Each byte is widened before its shift, since a plain byte becomes a signed int and a top byte
  // of 0x80 or more would not fit after << 24. Bytes 10 02 00 00 give 0x210, 528.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

win::Error findPayload(void* file, uint64_t& offset) {
  // The end of the image's data in the file, from the headers in memory.
  auto base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  uint64_t end = 0;
  // Sections need not lie in file order, so the furthest end counts; one without bytes in the file
  // has no end there.
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++sec)
    if (sec->SizeOfRawData) end = std::max<uint64_t>(end, uint64_t(sec->PointerToRawData) + sec->SizeOfRawData);
  if (const uint64_t symbols = nt->FileHeader.PointerToSymbolTable) {
    // A link that kept its symbols: they and their strings come first.
    const uint64_t strings = symbols + 18 * uint64_t(nt->FileHeader.NumberOfSymbols);
    // The string table opens with its own length, these 4 bytes included.
    unsigned char n[4];
    if (win::Error err = readAt(file, strings, n, 4)) return err;
    end = std::max<uint64_t>(end, strings + le32(n));
  }

  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(file, &fileSize)) return win::Error::Last();
  const uint64_t have = static_cast<uint64_t>(fileSize.QuadPart);
  unsigned char head[16];
  if (have < end + sizeof head) return win::Error::New("no payload after the image");
  if (win::Error err = readAt(file, end, head, sizeof head)) return err;
  if (std::memcmp(head, payloadMagic, sizeof payloadMagic) != 0) return win::Error::New("no payload after the image");
  const uint64_t size = uint64_t(le32(head + 8)) | uint64_t(le32(head + 12)) << 32;
  if (size != payloadSize()) return win::Error::New("payload length does not match");
  // The earlier size check keeps this subtraction from wrapping below zero. With end 1000 and a
  // file of 1516 bytes, a size of 500 just fits.
  if (have - end - sizeof head < size) return win::Error::New("unexpected end of data");
  // Set only on success; every error leaves the caller's offset as it was.
  offset = end + sizeof head;
  return {};
}

OwnPayload::OwnPayload() {
  // Set before anything can fail, so the size is known even when missing holds an error.
  packed_.size = payloadSize();
  win::Handle f(CreateFileW(sysPath(ownPath()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f) {
    packed_.missing = win::Error::Last();
    return;
  }
  if (win::Error err = findPayload(f.Get(), packed_.offset)) {
    packed_.missing = err;
    return;
  }
  // Copied before the move, which hands the handle to file_; packed_ only borrows it.
  packed_.file = f.Get();
  file_ = std::move(f);
}

}  // namespace setup
