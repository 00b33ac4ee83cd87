// CRC-32 with the slicing-by-8 table computed on the heap before main runs
// (a zero-initialised array would still take its 8 KB in the file here):
// several GB/s, against a few hundred MB/s of decoding.
#include "crc32.h"

#include <windows.h>

namespace setup {

namespace {

uint32_t (*table)[256];

bool fill() {
  table = static_cast<uint32_t(*)[256]>(HeapAlloc(GetProcessHeap(), 0, 8 * 256 * sizeof(uint32_t)));
  if (!table) return false;  // then bit by bit
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int t = 1; t < 8; ++t) table[t][i] = (table[t - 1][i] >> 8) ^ table[0][table[t - 1][i] & 0xFF];
  return true;
}

const bool filled = fill();  // before main, so before any thread

}  // namespace

uint32_t crc32(uint32_t crc, const unsigned char* buf, size_t len) {
  uint32_t c = ~crc;
  if (!filled) {
    for (; len; --len) {
      c ^= *buf++;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  }
  for (; len >= 8; len -= 8, buf += 8) {
    uint32_t lo = c ^ (uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24);
    uint32_t hi = uint32_t(buf[4]) | uint32_t(buf[5]) << 8 | uint32_t(buf[6]) << 16 | uint32_t(buf[7]) << 24;
    c = table[7][lo & 0xFF] ^ table[6][(lo >> 8) & 0xFF] ^ table[5][(lo >> 16) & 0xFF] ^ table[4][lo >> 24] ^
        table[3][hi & 0xFF] ^ table[2][(hi >> 8) & 0xFF] ^ table[1][(hi >> 16) & 0xFF] ^ table[0][hi >> 24];
  }
  for (; len; --len) c = table[0][(c ^ *buf++) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace setup
