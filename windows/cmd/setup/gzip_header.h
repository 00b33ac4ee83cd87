// The gzip member header (RFC 1952): its fixed part checked, its optional
// fields passed over, and the member length that our packer writes into an
// "RM" subfield of the extra field. Reads bytes only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

inline uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

constexpr unsigned char FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10;

// Checks the fixed part of a gzip header (magic, method, reserved flags) in
// p[0, n); `why` names the first fault.
bool headerStart(const unsigned char* p, size_t n, const char*& why);

// A whole gzip header at p[0, n): its length and the member length that an
// "RM" subfield of its extra field gives (0: none).
struct GzipHeader {
  size_t size = 0;
  uint64_t hint = 0;
};
bool readHeader(const unsigned char* p, size_t n, GzipHeader& h, const char*& why);

}  // namespace setup
