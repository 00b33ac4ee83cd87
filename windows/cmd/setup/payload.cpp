#include "payload.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "constants.h"
#include "sha256.h"
#include "win/format.h"
#include "win/procs.h"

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

// Decodes the members one after the other, each with the dictionary and
// checks of zlib; the reference for every error text.
win::Error inflateAll(const unsigned char* gz, size_t size, std::vector<unsigned char>& out) {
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
  discard.keep = true;
  return {};
}

uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// A member found by the length in its header, and where its output goes.
struct Member {
  size_t at, size;        // in the gzip bytes
  size_t outAt, outSize;  // in the output
};

// Deflate turns at most 258 bytes into one code of at least 2 bits: a member
// that claims more output than this per input byte is damaged. Held to it,
// the whole output stays below this multiple of the input.
constexpr size_t maxRatio = 1032;

// Lists the members of gz when every one of them carries its whole length in
// an "RM" subfield of its extra field and those lengths tile gz exactly; the
// trailer at the end of each gives its output size. Reads no deflate data.
// Nothing to do in parallel for an empty output: false as well.
bool findMembers(const unsigned char* gz, size_t size, std::vector<Member>& members) {
  members.clear();
  size_t pos = 0, outAt = 0;
  while (pos < size) {
    const unsigned char* p = gz + pos;
    size_t left = size - pos;
    std::string why;
    if (left < 12 || !headerStart(p, left, why) || !(p[3] & 0x04)) return false;  // no extra field
    size_t extraEnd = 12 + le16(p + 10);
    if (extraEnd > left) return false;
    size_t hint = 0;
    for (size_t i = 12; i + 4 <= extraEnd;) {
      size_t len = le16(p + i + 2);
      if (i + 4 + len > extraEnd) return false;
      if (p[i] == 'R' && p[i + 1] == 'M' && len == 4) {
        hint = le32(p + i + 4);
        break;
      }
      i += 4 + len;
    }
    // Header, at least the two bytes of an empty deflate block, trailer.
    if (hint < extraEnd + 2 + 8 || hint > left) return false;
    size_t outSize = le32(p + hint - 4);
    if (outSize > hint * maxRatio) return false;
    members.push_back({pos, hint, outAt, outSize});
    outAt += outSize;
    pos += hint;
  }
  return outAt > 0;
}

// Inflates one member into exactly its slice of the output: it has to end
// at its last byte with the slice full; zlib checks the CRC-32 and length.
bool inflateMember(z_stream& z, const unsigned char* gz, const Member& m, unsigned char* out) {
  if (inflateReset(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(gz + m.at);
  z.avail_in = static_cast<uInt>(m.size);
  z.next_out = out + m.outAt;
  z.avail_out = static_cast<uInt>(m.outSize);
  return inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
}

// Members shared out among workers: each takes the next member not yet
// taken until none is left or one has failed.
struct Job {
  const unsigned char* gz;
  const std::vector<Member>& members;
  unsigned char* out;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};

  void run() {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
      failed = true;
      return;
    }
    for (size_t i; !failed && (i = next++) < members.size();)
      if (!inflateMember(z, gz, members[i], out)) failed = true;
    inflateEnd(&z);
  }

  static DWORD WINAPI thread(void* job) {
    static_cast<Job*>(job)->run();
    return 0;
  }
};

constexpr unsigned maxWorkers = 8;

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

size_t unpackMembers(const unsigned char* gz, size_t size, std::vector<unsigned char>& out, unsigned workers) {
  out.clear();
  std::vector<Member> members;
  try {
    if (!findMembers(gz, size, members)) return 0;
    out.resize(members.back().outAt + members.back().outSize);
  } catch (const std::bad_alloc&) {
    std::vector<unsigned char>().swap(out);
    return 0;
  }
  if (workers == 0) {
    // A thread is started only for a good share of work: one can take a few
    // milliseconds to begin running, as long as decoding a megabyte.
    size_t worth = std::min<size_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), out.size() / (1 << 20));
    workers = static_cast<unsigned>(std::max<size_t>(worth, 1));
  }
  workers = static_cast<unsigned>(std::min<size_t>({workers, maxWorkers, members.size()}));

  // The calling thread is one of the workers, so the work gets done even
  // when no other thread can be started.
  Job job{gz, members, out.data()};
  HANDLE threads[maxWorkers];
  DWORD started = 0;
  auto create = win::Fn<decltype(&CreateThread)>(win::procs::CreateThread);
  for (unsigned i = 1; create && i < workers; ++i) {
    HANDLE h = create(nullptr, 64 * 1024, &Job::thread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) break;
    threads[started++] = h;
  }
  job.run();
  if (started) WaitForMultipleObjects(started, threads, TRUE, INFINITE);
  for (DWORD i = 0; i < started; ++i) CloseHandle(threads[i]);
  if (job.failed) {
    std::vector<unsigned char>().swap(out);
    return 0;
  }
  return members.size();
}

win::Error unpackFrom(const unsigned char* gz, size_t size, std::string_view digest,
                      std::vector<unsigned char>& out) {
  // Any other layout, and any damage, goes the sequential way from the start.
  if (!unpackMembers(gz, size, out))
    if (win::Error err = inflateAll(gz, size, out)) return err;
  if (!digest.empty() && sha256Hex(out.data(), out.size()) != digest) {
    std::vector<unsigned char>().swap(out);
    return win::Error::New("установщик повреждён — скачайте его заново (контрольная сумма не совпала)");
  }
  return {};
}

win::Error unpack(std::vector<unsigned char>& out) {
  Blob b = payload();
  return unpackFrom(b.data, b.size, payloadSHA256(), out);
}

}  // namespace setup
