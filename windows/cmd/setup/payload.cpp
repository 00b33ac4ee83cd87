#include "payload.h"

#include <zlib.h>

#include <algorithm>

#include "constants.h"
#include "sha256.h"
#include "win/format.h"

namespace setup {

namespace {

const char* corrupted = "установщик повреждён — скачайте его заново (%v)";

std::string zText(int rc, const z_stream& z) {
  if (z.msg) return z.msg;
  switch (rc) {
    case Z_BUF_ERROR: return "unexpected end of data";
    case Z_MEM_ERROR: return "out of memory";
    case Z_DATA_ERROR: return "invalid data";
    default: return "zlib error " + std::to_string(rc);
  }
}

// Checks the fixed part of a gzip header (magic, method, reserved flags);
// zlib reads the optional fields.
bool headerStart(const unsigned char* p, size_t n, std::string& why) {
  if (n == 0) {
    why = "empty data";
    return false;
  }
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

}  // namespace

std::string sha256Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  auto d = sha256(data, size);
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}

win::Error unpackFrom(const unsigned char* gz, size_t size, std::string_view digest,
                      std::vector<unsigned char>& out) {
  out.clear();
  std::string why;
  if (!headerStart(gz, size, why)) return win::Errorf(corrupted, why);

  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return win::Errorf(corrupted, "out of memory");
  struct Guard {
    z_stream* z;
    ~Guard() { inflateEnd(z); }
  } guard{&z};

  // The output goes straight into out, which the caller keeps: its memory
  // is touched once. The gzip trailer holds the last member's length modulo
  // 2^32, the whole output for a single member; a damaged trailer must not
  // make that first guess huge, so it is held to what deflate can plausibly
  // reach from this input, and the buffer grows from there.
  size_t guess = size >= 4 ? (size_t(gz[size - 4]) | size_t(gz[size - 3]) << 8 | size_t(gz[size - 2]) << 16 |
                              size_t(gz[size - 1]) << 24)
                           : 0;
  guess = std::min(guess, size * 32);
  out.resize(std::max<size_t>(guess, 64 * 1024));
  struct Discard {  // no partial output on any failure
    std::vector<unsigned char>& v;
    bool keep = false;
    ~Discard() {
      if (!keep) std::vector<unsigned char>().swap(v);
    }
  } discard{out};
  size_t have = 0;
  size_t pos = 0;
  for (;;) {
    // One member.
    z.next_in = const_cast<Bytef*>(gz + pos);
    z.avail_in = static_cast<uInt>(size - pos);
    int rc;
    for (;;) {
      if (have == out.size()) out.resize(out.size() * 2);
      z.next_out = out.data() + have;
      z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - have, 1u << 30));
      size_t before = z.avail_out;
      rc = inflate(&z, Z_NO_FLUSH);
      have += before - z.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
      if (rc == Z_BUF_ERROR) return win::Errorf(corrupted, "unexpected end of data");
      return win::Errorf(corrupted, zText(rc, z));
    }
    pos = size - z.avail_in;
    if (pos == size) break;
    // Further bytes must be the next member.
    if (!headerStart(gz + pos, size - pos, why)) return win::Errorf(corrupted, why);
    inflateReset(&z);
  }

  out.resize(have);
  if (!digest.empty() && sha256Hex(out.data(), out.size()) != digest)
    return win::Error::New("установщик повреждён — скачайте его заново (контрольная сумма не совпала)");
  discard.keep = true;
  return {};
}

win::Error unpack(std::vector<unsigned char>& out) {
  Blob b = payload();
  return unpackFrom(b.data, b.size, payloadSHA256(), out);
}

}  // namespace setup
