// Packed bytes decoded and checked: gzip members side by side on several
// threads where each carries its length, else one after the other, into a
// file; into memory is unpack_memory.cpp's. Where the setup's own packed
// bytes lie is payload.cpp's.
#include "payload.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "constants.h"
#include "crc32.h"
#include "fs.h"
#include "gzip_header.h"
#include "libdeflate.h"
#include "sha256.h"
#include "unpack_impl.h"
#include "write_behind.h"
#include "win/format.h"

namespace setup {

namespace unpacking {

const char* const corrupted = "установщик повреждён — скачайте его заново (%v)";
const char* const outOfMemory = "out of memory";

}  // namespace unpacking

namespace {

using unpacking::corrupted;
using unpacking::outOfMemory;
using unpacking::Sink;

const char* checksumMismatch = "установщик повреждён — скачайте его заново (контрольная сумма не совпала)";
const char* unreadable = "не удалось прочитать установщик: %w";

// An error met while reading the setup's own file: a failing read (a share
// or a removable drive gone, a sharing violation) says that the setup could
// not be read; bytes that ran out or do not decode say that it is damaged.
win::Error unreadOrDamaged(const win::Error& err) {
  const uint32_t code = err.code();
  if (code != 0 && code != ERROR_HANDLE_EOF) return win::Errorf(unreadable, err);
  return win::Errorf(corrupted, err);
}

// A buffer that is not cleared before use; it only grows.
struct Buffer {
  std::unique_ptr<unsigned char[]> p;
  size_t cap = 0;
  bool reserve(size_t n) {
    if (n <= cap) return true;
    p.reset();
    p.reset(new (std::nothrow) unsigned char[n]);
    cap = p ? n : 0;
    return p != nullptr;
  }
};

// Reads packed bytes, from memory or from a file at an offset (readAt, so
// that threads can share the handle).
struct Source {
  const Packed& gz;
  win::Error read(uint64_t at, unsigned char* buf, size_t n) const {
    if (gz.data) {
      std::copy_n(gz.data + at, n, buf);
      return {};
    }
    return readAt(gz.file, gz.offset + at, buf, n);
  }
  // The n bytes at `at`: where they lie in memory, else read into buf.
  const unsigned char* get(uint64_t at, size_t n, Buffer& buf, win::Error& err) const {
    if (gz.data) return gz.data + at;
    if (!buf.reserve(std::max<size_t>(n, 1))) {
      err = win::Error::New(outOfMemory);
      return nullptr;
    }
    err = read(at, buf.p.get(), n);
    return err ? nullptr : buf.p.get();
  }
};

// Writes at the file's current position, which starts at its beginning;
// a large file goes to the disk as it is written.
struct FileSink : Sink {
  HANDLE h;
  uint64_t written = 0;
  bool failed = false;
  WriteBehind behind;
  explicit FileSink(HANDLE file) : h(file), behind(file) {}
  void expect(uint64_t n) override { behind.expect(n); }
  win::Error put(const unsigned char* p, size_t n) override {
    if (win::Error err = writeAll(h, p, n)) {
      failed = true;
      return err;
    }
    written += n;
    behind.wrote(written);
    return {};
  }
  win::Error restart() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return fail();
    written = 0;
    return {};
  }
  win::Error fail() {
    failed = true;
    return win::Error::Last();
  }
};

// libdeflate's decompressor, one per thread.
struct Inflater {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Inflater() { libdeflate_free_decompressor(d); }
};

// Deflate turns at most 258 bytes into one code of at least 2 bits: a member
// that gives more output than this per input byte is damaged.
constexpr size_t maxRatio = 1032;

// The text of a deflate stream that does not decode.
const char* badData = "invalid compressed data";

// Decodes the members one after the other, each whole, with every check of
// the gzip format; the reference for every error text. A member is read up
// to the length its header gives when that holds, else with all that
// follows it, so that a member whose length is not known (a single member
// of an older build, any gzip writer's members) still decodes. Errors of the
// sink come back unchanged.
win::Error inflateAll(const Source& src, Sink& sink, Sha256* hash) {
  if (win::Error err = sink.restart()) return err;
  const uint64_t size = src.gz.size;
  const char* why = nullptr;
  if (size == 0) return win::Errorf(corrupted, "empty data");
  Inflater z;
  if (!z.d) return win::Errorf(corrupted, outOfMemory);
  Buffer in, out;
  win::Error err;
  for (uint64_t pos = 0; pos < size;) {
    const uint64_t left = size - pos;
    // The header, at most its fixed part and an extra field, or all that is
    // left when it names a file or carries a comment.
    unsigned char fixed[10];
    const size_t fixedLen = static_cast<size_t>(std::min<uint64_t>(left, 10));
    if ((err = src.read(pos, fixed, fixedLen))) return unreadOrDamaged(err);
    if (!headerStart(fixed, fixedLen, why)) return win::Errorf(corrupted, why);
    uint64_t headLen = std::min<uint64_t>(left, 12 + 0xffff);
    if (fixed[3] & (FNAME | FCOMMENT)) headLen = left;
    const unsigned char* p = src.get(pos, static_cast<size_t>(headLen), in, err);
    if (!p) return unreadOrDamaged(err);
    GzipHeader h;
    if (!readHeader(p, static_cast<size_t>(headLen), h, why)) return win::Errorf(corrupted, why);

    // The deflate data: up to the trailer where the header says the member
    // ends, else (or when that does not hold) up to the end of the bytes.
    const uint64_t dataAt = pos + h.size;
    uint64_t ends[2] = {0, size};
    if (h.hint >= h.size + 2 + 8 && h.hint <= left) ends[0] = pos + h.hint - 8;
    enum libdeflate_result rc = LIBDEFLATE_BAD_DATA;
    size_t used = 0, made = 0;
    for (uint64_t end : ends) {
      if (end <= dataAt && end != size) continue;
      const size_t inLen = static_cast<size_t>(end - dataAt);
      if (!(p = src.get(dataAt, inLen, in, err))) return unreadOrDamaged(err);
      // The output: the length in the trailer at `end` (or the last one)
      // when it is plausible, doubled while it is too short.
      size_t cap = std::max<size_t>(64 * 1024, 4 * inLen);
      const uint64_t isizeAt = end == size ? size - 4 : end + 4;
      unsigned char isize[4];
      if (isizeAt >= dataAt && !src.read(isizeAt, isize, 4) && le32(isize) <= maxRatio * inLen)
        cap = std::max<size_t>(le32(isize), 1);
      const size_t most = std::max<size_t>(maxRatio * inLen, 1);
      for (;;) {
        cap = std::min(cap, most);
        if (!out.reserve(cap)) return win::Errorf(corrupted, outOfMemory);
        rc = libdeflate_deflate_decompress_ex(z.d, p, inLen, out.p.get(), cap, &used, &made);
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || cap == most) break;
        cap *= 2;
      }
      if (rc == LIBDEFLATE_SUCCESS && (end == size || used == inLen)) break;
      rc = LIBDEFLATE_BAD_DATA;
    }
    if (rc != LIBDEFLATE_SUCCESS) return win::Errorf(corrupted, badData);

    // The trailer: CRC-32 and length of the output.
    const uint64_t trailerAt = dataAt + used;
    unsigned char trailer[8];
    if (size - trailerAt < 8) return win::Errorf(corrupted, "unexpected end of data");
    if ((err = src.read(trailerAt, trailer, 8))) return unreadOrDamaged(err);
    if (crc32(0, out.p.get(), made) != le32(trailer)) return win::Errorf(corrupted, "incorrect data check");
    if (le32(trailer + 4) != static_cast<uint32_t>(made)) return win::Errorf(corrupted, "incorrect length check");
    if (hash) hash->update(out.p.get(), made);
    if ((err = sink.put(out.p.get(), made))) return err;
    pos = trailerAt + 8;
  }
  return {};
}

// A member found by the length in its header, and its output size.
struct Member {
  uint64_t at;
  size_t size, outSize;
};

// Lists the members of the packed bytes when every one of them carries its
// whole length in an "RM" subfield of its extra field and those lengths tile
// the bytes exactly; the trailer at the end of each gives its output size.
// Reads no deflate data. Nothing to do in parallel for an empty output:
// false as well.
bool findMembers(const Source& src, Buffer& list, size_t& count, uint64_t& total) {
  count = 0;
  total = 0;
  const uint64_t size = src.gz.size;
  Buffer head;
  if (!head.reserve(12 + 0xffff)) return false;
  // Twice: first counting the members, then listing them.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !list.reserve(count * sizeof(Member))) return false;
    count = 0;
    total = 0;
    for (uint64_t pos = 0; pos < size;) {
      uint64_t left = size - pos;
      unsigned char* p = head.p.get();
      const char* why = nullptr;
      if (left < 12 || src.read(pos, p, 12) || !headerStart(p, 12, why) || !(p[3] & FEXTRA)) return false;
      size_t extraEnd = 12 + le16(p + 10);
      if (extraEnd > left || src.read(pos + 12, p + 12, extraEnd - 12)) return false;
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
      unsigned char trailer[4];
      if (hint < extraEnd + 2 + 8 || hint > left || src.read(pos + hint - 4, trailer, 4)) return false;
      size_t outSize = le32(trailer);
      if (outSize > hint * maxRatio) return false;
      if (pass == 1) reinterpret_cast<Member*>(list.p.get())[count] = {pos, hint, outSize};
      ++count;
      total += outSize;
      pos += hint;
    }
  }
  return total > 0;
}

// Decodes one member whole into exactly out[0, outSize): its deflate data
// has to end where its trailer begins, and the CRC-32 and length there hold.
bool inflateMember(Inflater& z, const unsigned char* in, const Member& m, unsigned char* out) {
  GzipHeader h;
  const char* why = nullptr;
  if (!readHeader(in, m.size, h, why) || h.size + 8 > m.size) return false;
  const size_t inLen = m.size - h.size - 8;
  size_t used = 0, made = 0;
  if (libdeflate_deflate_decompress_ex(z.d, in + h.size, inLen, out, m.outSize, &used, &made) != LIBDEFLATE_SUCCESS)
    return false;
  const unsigned char* trailer = in + m.size - 8;
  return used == inLen && made == m.outSize && crc32(0, out, made) == le32(trailer) &&
         le32(trailer + 4) == static_cast<uint32_t>(made);
}

// Members shared out among workers: each takes the next member not yet
// taken, decodes it into a buffer of its own and, when every member before it
// has been passed on, hashes it and passes it to the sink. A worker thus
// holds at most one member's input and output.
struct Job {
  Job(const Source& s, const Member* m, size_t n, Sink& k, Sha256* h)
      : src(s), members(m), count(n), sink(k), hash(h) {}
  const Source& src;
  const Member* members;
  size_t count;
  Sink& sink;
  Sha256* hash;
  std::atomic<size_t> next{0};
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE moved = CONDITION_VARIABLE_INIT;
  size_t turn = 0;      // the member to be passed on next
  bool stopped = false;  // a member did not decode, or the sink failed
  win::Error sinkErr;

  bool decode(Inflater& z, const Member& m, Buffer& in, Buffer& out) {
    win::Error err;
    const unsigned char* p = src.get(m.at, m.size, in, err);
    return p && out.reserve(std::max<size_t>(m.outSize, 1)) && inflateMember(z, p, m, out.p.get());
  }

  // Waits until member i is next; false when the job has stopped.
  bool awaitTurn(size_t i) {
    AcquireSRWLockExclusive(&lock);
    while (turn != i && !stopped) SleepConditionVariableSRW(&moved, &lock, INFINITE, 0);
    bool go = !stopped;
    ReleaseSRWLockExclusive(&lock);
    return go;
  }

  void run() {
    Inflater z;
    if (!z.d) return;  // the other workers take the members
    Buffer in, out;
    for (size_t i; (i = next++) < count;) {
      win::Error err;
      const bool ok = decode(z, members[i], in, out);
      if (ok) {
        if (!awaitTurn(i)) break;
        if (hash) hash->update(out.p.get(), members[i].outSize);
        err = sink.put(out.p.get(), members[i].outSize);
      }
      AcquireSRWLockExclusive(&lock);
      if (ok && !err) ++turn;
      else stopped = true, sinkErr = err;
      ReleaseSRWLockExclusive(&lock);
      WakeAllConditionVariable(&moved);
      if (!ok || err) break;
    }
  }

  static DWORD WINAPI thread(void* job) {
    static_cast<Job*>(job)->run();
    return 0;
  }
};

constexpr unsigned maxWorkers = 8;

// Decodes hinted members side by side into the sink. Returns the number of
// members, or 0 when the bytes are not laid out that way or a member does
// not decode (the sink then holds some of the data); sinkErr is a failure
// of the sink, which stops everything.
size_t inflateMembers(const Source& src, Sink& sink, Sha256* hash, unsigned workers, win::Error& sinkErr) {
  Buffer list;
  size_t count = 0;
  uint64_t total = 0;
  if (!findMembers(src, list, count, total)) return 0;
  const Member* members = reinterpret_cast<const Member*>(list.p.get());
  sink.expect(total);
  if (workers == 0) {
    // A thread is started only for a good share of work: one can take a few
    // milliseconds to begin running, as long as decoding a megabyte.
    uint64_t worth = std::min<uint64_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), total / (1 << 20));
    workers = static_cast<unsigned>(std::max<uint64_t>(worth, 1));
  }
  workers = static_cast<unsigned>(std::min<size_t>({workers, maxWorkers, count}));

  // The calling thread is one of the workers, so the work gets done even
  // when no other thread can be started.
  Job job{src, members, count, sink, hash};
  win::Threads threads;
  for (unsigned i = 1; i < workers; ++i)
    if (!threads.Start(&Job::thread, &job, 64 * 1024)) break;
  job.run();
  threads.Join();
  sinkErr = job.sinkErr;
  return job.turn == count ? count : 0;
}

}  // namespace

std::string unpacking::hex(const std::array<uint8_t, 32>& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}

win::Error unpacking::decodeInto(const Packed& gz, std::string_view digest, Sink& sink, unsigned workers) {
  if (gz.missing) return unreadOrDamaged(gz.missing);
  const Source src{gz};
  Sha256 hash;
  Sha256* h = digest.empty() ? nullptr : &hash;
  win::Error sinkErr;
  if (!inflateMembers(src, sink, h, workers, sinkErr)) {
    if (sinkErr) return sinkErr;
    hash = Sha256();
    if (win::Error err = inflateAll(src, sink, h)) return err;
  }
  if (h && hex(hash.finish()) != digest) return win::Error::New(checksumMismatch);
  return {};
}

size_t unpacking::decodeMembers(const Packed& gz, Sink& sink, unsigned workers, win::Error& sinkErr) {
  return inflateMembers(Source{gz}, sink, nullptr, workers, sinkErr);
}

win::Error unpackToFile(const Packed& gz, std::string_view digest, void* file, Unpacked& result,
                        unsigned workers) {
  result = {};
  FileSink sink(file);
  if (win::Error err = unpacking::decodeInto(gz, digest, sink, workers)) {
    result.writeFailed = sink.failed;
    return err;
  }
  result.size = sink.written;
  return {};
}

}  // namespace setup
