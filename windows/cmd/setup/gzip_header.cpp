/*
 * Walks a gzip header with one offset, at, that moves past each optional field the flags announce.
 * readHeader lets headerStart vouch for the ten fixed bytes first, so n - at cannot wrap below
 * zero. On failure both return false with why set.
 */
#include "gzip_header.h"

#include <cstring>
#include <initializer_list>

#include "crc32.h"

namespace setup {

bool headerStart(const unsigned char* p, size_t n, const char*& why) {
  if (n == 0) {
    why = "empty data";
    return false;
  }
  // Only bytes that are present are tested, so a wrong byte is reported ahead of truncation: 1f 8b
  // 00 gives the method error, 1f 8b 08 the end-of-data one.
  if (p[0] != 0x1f || (n > 1 && p[1] != 0x8b)) {
    why = "invalid gzip header";
    return false;
  }
  if (n > 2 && p[2] != 8) {
    why = "unknown compression method";
    return false;
  }
  if (n > 3 && (p[3] & 0xE0)) {
    why = "reserved flag set in gzip header";
    return false;
  }
  if (n < 10) {
    why = "unexpected end of data in header";
    return false;
  }
  return true;
}

bool readHeader(const unsigned char* p, size_t n, GzipHeader& h, const char*& why) {
  if (!headerStart(p, n, why)) return false;
  const unsigned char flags = p[3];
  size_t at = 10;
  const char* cut = "unexpected end of data in header";
  h = {};
  if (flags & FEXTRA) {
    if (n - at < 2 || n - at - 2 < le16(p + at)) return why = cut, false;
    const size_t end = at + 2 + le16(p + at);
    for (size_t i = at + 2; i + 4 <= end;) {
      const size_t len = le16(p + i + 2);
      // A subfield that overruns the extra field ends the search without an error; parsing resumes
      // at end.
      if (i + 4 + len > end) break;
      if (p[i] == 'R' && p[i + 1] == 'M' && len == 4) {
        h.hint = le32(p + i + 4);
        break;
      }
      i += 4 + len;
    }
    at = end;
  }
  for (unsigned char field : {FNAME, FCOMMENT}) {
    if (!(flags & field)) continue;
    const void* zero = std::memchr(p + at, 0, n - at);
    if (!zero) return why = cut, false;
    at = static_cast<size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
  }
  if (flags & FHCRC) {
    if (n - at < 2) return why = cut, false;
    // The checksum covers the header bytes before it, so at must not move first.
    if ((crc32(0, p, at) & 0xffff) != le16(p + at)) return why = "header crc mismatch", false;
    at += 2;
  }
  h.size = at;
  return true;
}

}  // namespace setup
