#include "payload.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "constants.h"
#include "driver.h"
#include "fs.h"
#include "sha256.h"
#include "win/format.h"
#include "win/procs.h"

namespace setup {

namespace {

const char* corrupted = "установщик повреждён — скачайте его заново (%v)";
const char* checksumMismatch = "установщик повреждён — скачайте его заново (контрольная сумма не совпала)";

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

// A buffer that is not cleared before use; it only grows.
struct Buffer {
  std::unique_ptr<unsigned char[]> p;
  size_t cap = 0;
  bool reserve(size_t n) {
    if (n <= cap) return true;
    p.reset(new (std::nothrow) unsigned char[n]);
    cap = p ? n : 0;
    return p != nullptr;
  }
};

// Reads packed bytes, from memory or from a file at an offset (a read at an
// offset of its own, so that threads can share the handle).
struct Source {
  const Packed& gz;
  // The bytes at `at` when they are in memory, else nullptr.
  const unsigned char* direct(uint64_t at) const { return gz.data ? gz.data + at : nullptr; }
  win::Error read(uint64_t at, unsigned char* buf, size_t n) const {
    if (gz.data) {
      std::copy_n(gz.data + at, n, buf);
      return {};
    }
    while (n) {
      OVERLAPPED o{};
      uint64_t pos = gz.offset + at;
      o.Offset = static_cast<DWORD>(pos);
      o.OffsetHigh = static_cast<DWORD>(pos >> 32);
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), got = 0;
      if (!ReadFile(gz.file, buf, chunk, &got, &o)) return win::Error::Last();
      if (got == 0) return win::Error::Win(ERROR_HANDLE_EOF);
      buf += got, at += got, n -= got;
    }
    return {};
  }
};

// Where decoded bytes go, in order.
struct Sink {
  virtual ~Sink() = default;
  virtual void expect(uint64_t) {}                                      // the whole length, when known
  [[nodiscard]] virtual win::Error put(const unsigned char* p, size_t n) = 0;
  [[nodiscard]] virtual win::Error restart() = 0;                       // drops what was put
};

struct VectorSink : Sink {
  std::vector<unsigned char>& v;
  explicit VectorSink(std::vector<unsigned char>& out) : v(out) {}
  void expect(uint64_t n) override {
    try {
      v.reserve(static_cast<size_t>(n));
    } catch (const std::exception&) {
    }
  }
  win::Error put(const unsigned char* p, size_t n) override {
    try {
      v.insert(v.end(), p, p + n);
    } catch (const std::exception&) {
      return win::Errorf(corrupted, "out of memory");
    }
    return {};
  }
  win::Error restart() override {
    v.clear();
    return {};
  }
};

// Writes at the file's current position, which starts at its beginning.
struct FileSink : Sink {
  HANDLE h;
  uint64_t written = 0;
  bool failed = false;
  explicit FileSink(HANDLE file) : h(file) {}
  win::Error put(const unsigned char* p, size_t n) override {
    if (win::Error err = writeAll(h, p, n)) {
      failed = true;
      return err;
    }
    written += n;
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

// Packed bytes read front to back through a window: all of them when they
// are in memory, else a buffer's worth from the file at a time.
class Window {
 public:
  explicit Window(const Source& src) : src_(src) {
    if (const unsigned char* p = src.direct(0)) data = p, avail = static_cast<size_t>(src.gz.size);
  }
  const unsigned char* data = nullptr;
  size_t avail = 0;  // bytes at data
  // Unread bytes not yet in the window.
  uint64_t beyond() const { return src_.gz.size - pos_ - avail; }
  // Makes at least min(n, all unread) bytes available.
  win::Error fill(size_t n) {
    if (avail >= n || beyond() == 0) return {};
    if (!buf_.reserve(bufSize)) return win::Errorf(corrupted, "out of memory");
    std::memmove(buf_.p.get(), data, avail);
    size_t more = static_cast<size_t>(std::min<uint64_t>(bufSize - avail, beyond()));
    if (win::Error err = src_.read(pos_ + avail, buf_.p.get() + avail, more)) return win::Errorf(corrupted, err);
    data = buf_.p.get();
    avail += more;
    return {};
  }
  void consume(size_t n) { data += n, avail -= n, pos_ += n; }

 private:
  static constexpr size_t bufSize = 256 * 1024;
  const Source& src_;
  Buffer buf_;
  uint64_t pos_ = 0;  // of data in the packed bytes
};

// Decodes the members one after the other, each with the dictionary and
// checks of zlib, through a window of the input and a chunk of output at a
// time; the reference for every error text. Errors of the sink come back
// unchanged.
win::Error inflateAll(const Source& src, Sink& sink, Sha256* hash) {
  if (win::Error err = sink.restart()) return err;
  Window in(src);
  std::string why;
  if (win::Error err = in.fill(10)) return err;
  if (!headerStart(in.data, in.avail, why)) return win::Errorf(corrupted, why);

  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return win::Errorf(corrupted, "out of memory");
  struct Guard {
    z_stream* z;
    ~Guard() { inflateEnd(z); }
  } guard{&z};
  constexpr size_t chunk = 256 * 1024;
  Buffer out;
  if (!out.reserve(chunk)) return win::Errorf(corrupted, "out of memory");
  for (;;) {
    // One member.
    for (;;) {
      if (win::Error err = in.fill(1)) return err;
      z.next_in = const_cast<Bytef*>(in.data);
      z.avail_in = static_cast<uInt>(std::min<size_t>(in.avail, 1u << 30));
      z.next_out = out.p.get();
      z.avail_out = chunk;
      const uInt before = z.avail_in;
      int rc = inflate(&z, Z_NO_FLUSH);
      in.consume(before - z.avail_in);
      if (size_t made = chunk - z.avail_out) {
        if (hash) hash->update(out.p.get(), made);
        if (win::Error err = sink.put(out.p.get(), made)) return err;
      }
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR && (in.avail || in.beyond())) continue;
      if (rc == Z_BUF_ERROR) return win::Errorf(corrupted, "unexpected end of data");
      return win::Errorf(corrupted, zText(rc, z));
    }
    if (!in.avail && !in.beyond()) break;
    // Further bytes must be the next member.
    if (win::Error err = in.fill(10)) return err;
    if (!headerStart(in.data, in.avail, why)) return win::Errorf(corrupted, why);
    inflateReset(&z);
  }
  return {};
}

uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// A member found by the length in its header, and its output size.
struct Member {
  uint64_t at;
  size_t size, outSize;
};

// Deflate turns at most 258 bytes into one code of at least 2 bits: a member
// that claims more output than this per input byte is damaged.
constexpr size_t maxRatio = 1032;

// Lists the members of the packed bytes when every one of them carries its
// whole length in an "RM" subfield of its extra field and those lengths tile
// the bytes exactly; the trailer at the end of each gives its output size.
// Reads no deflate data. Nothing to do in parallel for an empty output:
// false as well.
bool findMembers(const Source& src, std::vector<Member>& members, uint64_t& total) {
  members.clear();
  total = 0;
  const uint64_t size = src.gz.size;
  uint64_t pos = 0;
  Buffer head;
  if (!head.reserve(12 + 0xffff)) return false;
  while (pos < size) {
    uint64_t left = size - pos;
    unsigned char* p = head.p.get();
    std::string why;
    if (left < 12 || src.read(pos, p, 12) || !headerStart(p, 12, why) || !(p[3] & 0x04)) return false;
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
    try {
      members.push_back({pos, hint, outSize});
    } catch (const std::exception&) {
      return false;
    }
    total += outSize;
    pos += hint;
  }
  return total > 0;
}

// Inflates one member into exactly out[0, outSize): it has to end at its last
// byte with the output full; zlib checks the CRC-32 and length.
bool inflateMember(z_stream& z, const unsigned char* in, const Member& m, unsigned char* out) {
  if (inflateReset(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(m.size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(m.outSize);
  return inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
}

// Members shared out among workers: each takes the next member not yet
// taken, decodes it into a buffer of its own and, when every member before it
// has been passed on, hashes it and passes it to the sink. A worker thus
// holds at most one member's input and output.
struct Job {
  Job(const Source& s, const std::vector<Member>& m, Sink& k, Sha256* h) : src(s), members(m), sink(k), hash(h) {}
  const Source& src;
  const std::vector<Member>& members;
  Sink& sink;
  Sha256* hash;
  std::atomic<size_t> next{0};
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE moved = CONDITION_VARIABLE_INIT;
  size_t turn = 0;      // the member to be passed on next
  bool stopped = false;  // a member did not decode, or the sink failed
  win::Error sinkErr;

  bool decode(z_stream& z, const Member& m, Buffer& in, Buffer& out) {
    const unsigned char* p = src.direct(m.at);
    if (!p) {
      if (!in.reserve(m.size) || src.read(m.at, in.p.get(), m.size)) return false;
      p = in.p.get();
    }
    return out.reserve(std::max<size_t>(m.outSize, 1)) && inflateMember(z, p, m, out.p.get());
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
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return;  // the other workers take the members
    Buffer in, out;
    for (size_t i; (i = next++) < members.size();) {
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
    inflateEnd(&z);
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
  std::vector<Member> members;
  uint64_t total = 0;
  if (!findMembers(src, members, total)) return 0;
  sink.expect(total);
  if (workers == 0) {
    // A thread is started only for a good share of work: one can take a few
    // milliseconds to begin running, as long as decoding a megabyte.
    uint64_t worth = std::min<uint64_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), total / (1 << 20));
    workers = static_cast<unsigned>(std::max<uint64_t>(worth, 1));
  }
  workers = static_cast<unsigned>(std::min<size_t>({workers, maxWorkers, members.size()}));

  // The calling thread is one of the workers, so the work gets done even
  // when no other thread can be started.
  Job job{src, members, sink, hash};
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
  sinkErr = job.sinkErr;
  return job.turn == members.size() ? members.size() : 0;
}

std::string hex(const std::array<uint8_t, 32>& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}

// Decodes into the sink and checks the digest: members side by side where
// they carry their lengths; any other layout, and any damage, the sequential
// way from the start, which names the fault.
win::Error decodeInto(const Source& src, std::string_view digest, Sink& sink, unsigned workers) {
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

}  // namespace

std::string sha256Hex(const unsigned char* data, size_t size) { return hex(sha256(data, size)); }

size_t unpackMembers(const unsigned char* gz, size_t size, std::vector<unsigned char>& out, unsigned workers) {
  out.clear();
  Packed packed{gz, nullptr, 0, size};
  VectorSink sink(out);
  win::Error sinkErr;
  size_t n = inflateMembers(Source{packed}, sink, nullptr, workers, sinkErr);
  if (!n) std::vector<unsigned char>().swap(out);
  return n;
}

win::Error unpackFrom(const unsigned char* gz, size_t size, std::string_view digest,
                      std::vector<unsigned char>& out) {
  out.clear();
  Packed packed{gz, nullptr, 0, size};
  VectorSink sink(out);
  win::Error err = decodeInto(Source{packed}, digest, sink, 0);
  if (err) std::vector<unsigned char>().swap(out);  // no partial output
  return err;
}

win::Error unpack(std::vector<unsigned char>& out) {
  Blob b = payload();
  return unpackFrom(b.data, b.size, payloadSHA256(), out);
}

win::Error unpackToFile(const Packed& gz, std::string_view digest, void* file, Unpacked& result,
                        unsigned workers) {
  result = {};
  FileSink sink(file);
  if (win::Error err = decodeInto(Source{gz}, digest, sink, workers)) {
    result.writeFailed = sink.failed;
    return err;
  }
  result.size = sink.written;
  return {};
}

bool payloadFileOffset(uint64_t& offset) {
  auto base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  Blob b = payload();
  if (b.data < base) return false;
  uint64_t rva = static_cast<uint64_t>(b.data - base);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++sec) {
    if (rva >= sec->VirtualAddress && rva + b.size <= uint64_t(sec->VirtualAddress) + sec->SizeOfRawData) {
      offset = sec->PointerToRawData + (rva - sec->VirtualAddress);
      return true;
    }
  }
  return false;
}

OwnPayload::OwnPayload() {
  Blob b = payload();
  packed_ = {b.data, nullptr, 0, b.size};
  uint64_t offset = 0;
  const std::string path = ownPath();
  if (!b.size || path.empty() || !payloadFileOffset(offset)) return;
  win::Handle f(CreateFileW(sysPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f) return;
  // The file must hold the bytes there: its first and last are compared.
  const Packed inFile{nullptr, f.Get(), offset, b.size};
  unsigned char first = 0, last = 0;
  if (!Source{inFile}.read(0, &first, 1) && !Source{inFile}.read(b.size - 1, &last, 1) && first == b.data[0] &&
      last == b.data[b.size - 1]) {
    packed_ = inFile;
    file_ = std::move(f);
  }
}

win::Error unpackTo(void* file, Unpacked& result) {
  OwnPayload own;
  return unpackToFile(own.packed(), payloadSHA256(), file, result);
}

}  // namespace setup
