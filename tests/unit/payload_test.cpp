#include <windows.h>
#include <zlib.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "constants.h"
#include "install.h"
#include "payload.h"
#include "testutil.h"
#include "write_behind.h"
#include "win/procs.h"
#include "win/utf16.h"

using setup::unpackFrom;

namespace {

using Bytes = std::vector<unsigned char>;

// One gzip member of data (zlib's own writer), with the given header fields
// when there are any.
Bytes gzip(const Bytes& data, gz_header* head = nullptr) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (head) {
    EXPECT_EQ(deflateSetHeader(&z, head), Z_OK);
  }
  Bytes out(deflateBound(&z, data.size()) + (head ? head->extra_len : 0) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Where the length sits in a member made by hinted: the end of its extra field.
size_t hintAt(const Bytes& member) { return 12 + (member[10] | member[11] << 8) - 4; }

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// One gzip member of data whose header carries an extra field: the given
// subfields, then "RM" with the member's whole length (zlib's own writer; the
// length is filled in once known).
Bytes hinted(const Bytes& data, const Bytes& otherSubfields = {}) {
  Bytes extra = otherSubfields;
  extra.insert(extra.end(), {'R', 'M', 4, 0, 0, 0, 0, 0});
  gz_header head{};
  head.extra = extra.data();
  head.extra_len = static_cast<uInt>(extra.size());
  Bytes out = gzip(data, &head);
  EXPECT_EQ(out[3], 0x04);  // only the extra field
  put32(out, hintAt(out), static_cast<uint32_t>(out.size()));
  return out;
}

uint32_t get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The member with its length hint moved by delta.
Bytes moveHint(Bytes m, int64_t delta) {
  put32(m, hintAt(m), static_cast<uint32_t>(get32(m, hintAt(m)) + delta));
  return m;
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file of its own for each streaming run, written through the handle that
// unpackToFile is given.
struct OutFile {
  std::string path;
  HANDLE h;
  explicit OutFile(const std::string& p) : path(p) {
    h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  }
  ~OutFile() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileA(path.c_str());
  }
  Bytes contents() {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return testutil::readBytes(path);
  }
};

// unpackFrom over gz, and unpackToFile over the same bytes in memory and at
// an offset of a file: the bytes wanted, or (err not empty) that error text
// and no partial data in memory.
void expectUnpack(const std::string& what, const Bytes& gz, const std::string& digest, const Bytes& want,
                  const std::string& err) {
  Bytes out = {1, 2, 3};
  win::Error e = unpackFrom(gz.data(), gz.size(), digest, out);
  if (err.empty()) {
    EXPECT_TRUE(e.ok()) << what << ": " << e.text();
    EXPECT_TRUE(out == want) << what;
  } else {
    EXPECT_EQ(e.text(), err) << what;
    EXPECT_TRUE(out.empty()) << what << ": no partial data";
  }

  const std::string dir = testutil::scratchDir("stream");
  Bytes inFile = text("some bytes before the payload");
  const uint64_t offset = inFile.size();
  inFile.insert(inFile.end(), gz.begin(), gz.end());
  inFile.insert(inFile.end(), {'a', 'f', 't', 'e', 'r'});
  ASSERT_TRUE(testutil::writeBytes(dir + "\\packed.bin", inFile));
  HANDLE packed = CreateFileA((dir + "\\packed.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(packed, INVALID_HANDLE_VALUE);
  const setup::Packed sources[] = {{gz.data(), nullptr, 0, gz.size()}, {nullptr, packed, offset, gz.size()}};
  for (const setup::Packed& src : sources) {
    for (unsigned workers : {0u, 1u, 3u}) {
      const std::string how = what + (src.file ? ", from a file" : ", from memory") + ", " +
                              std::to_string(workers) + " workers";
      OutFile f(dir + "\\out.bin");
      ASSERT_NE(f.h, INVALID_HANDLE_VALUE);
      setup::Unpacked result;
      result.size = 99;
      e = setup::unpackToFile(src, digest, f.h, result, workers);
      EXPECT_FALSE(result.writeFailed) << how;
      if (err.empty()) {
        EXPECT_TRUE(e.ok()) << how << ": " << e.text();
        EXPECT_EQ(result.size, want.size()) << how;
        EXPECT_TRUE(f.contents() == want) << how;
      } else {
        EXPECT_EQ(e.text(), err) << how;
        EXPECT_EQ(result.size, 0u) << how;
      }
    }
  }

  // The install's step over a previous program: the new one in place, or the
  // same error with the previous program untouched and no ".new" left.
  const std::string program = dir + "\\Rolva.exe";
  const Bytes previous = text("the previous program");
  ASSERT_TRUE(testutil::writeBytes(program, previous));
  uint64_t size = 99;
  e = setup::writeProgram(program, sources[1], digest, size);
  if (err.empty()) {
    EXPECT_TRUE(e.ok()) << what << ", install step: " << e.text();
    EXPECT_EQ(size, want.size()) << what << ", install step";
    EXPECT_TRUE(testutil::readBytes(program) == want) << what << ", install step";
  } else {
    EXPECT_EQ(e.text(), err) << what << ", install step";
    EXPECT_TRUE(testutil::readBytes(program) == previous) << what << ", install step";
  }
  EXPECT_EQ(testutil::list(dir), (std::vector<std::string>{"Rolva.exe", "packed.bin"})) << what << ", install step";
  CloseHandle(packed);
  testutil::removeTree(dir);
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string corrupted = "установщик повреждён — скачайте его заново (";
const std::string checksum = "установщик повреждён — скачайте его заново (контрольная сумма не совпала)";

}  // namespace

// This test program's own file, which carries the real payload as a setup
// does: after its image, the last thing in the file.
Bytes ownFile() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_TRUE(n > 0 && n < MAX_PATH);
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  Bytes b(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, b.data(), static_cast<DWORD>(b.size()), &got, nullptr) && got == b.size());
  CloseHandle(h);
  return b;
}

TEST(Payload, RealPayloadIsTheProgram) {
  Bytes got;
  ASSERT_TRUE(setup::unpack(got).ok());
  Bytes want = testutil::readBytes(testutil::appExe());
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(got == want) << got.size() << " vs " << want.size();
  // The build packs it in members that carry their lengths, so that they
  // are decoded side by side.
  const Bytes file = ownFile();
  ASSERT_GT(file.size(), setup::payloadSize());
  const Bytes packed(file.end() - static_cast<ptrdiff_t>(setup::payloadSize()), file.end());
  Bytes members;
  EXPECT_GE(setup::unpackMembers(packed.data(), packed.size(), members), 2u);
  EXPECT_TRUE(members == want);
  EXPECT_EQ(setup::payloadSHA256(), setup::sha256Hex(want.data(), want.size()));
  EXPECT_EQ(setup::payloadSHA256().size(), 64u);
}

TEST(Payload, Corruptions) {
  Bytes data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<unsigned char>((i * 7919) >> (i % 5)));
  const Bytes good = gzip(data);
  const Bytes other = text("второй член потока");
  const std::string digest = setup::sha256Hex(data.data(), data.size());
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  auto flip = [&](size_t fromEnd) {
    Bytes b = good;
    b[b.size() - fromEnd] ^= 0x01;
    return b;
  };
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes badHeaderFlag = good;
  badHeaderFlag[3] = 0x20;  // a reserved flag bit

  struct Case {
    const char* what;
    Bytes gz;
    std::string digest;
    std::string err;  // empty: success
    Bytes want;
  };
  const Case cases[] = {
      {"intact, digest", good, digest, "", data},
      {"intact, no digest", good, "", "", data},
      {"empty", {}, digest, corrupted + "empty data)", {}},
      {"not gzip", text("MZ\x90\x00 not a gzip stream at all"), digest, corrupted + "invalid gzip header)", {}},
      {"short header", Bytes(good.begin(), good.begin() + 6), "", corrupted + "unexpected end of data in header)", {}},
      {"other method", [&] { Bytes b = good; b[2] = 7; return b; }(), "", corrupted + "unknown compression method)", {}},
      {"reserved flag", badHeaderFlag, "", corrupted + "reserved flag set in gzip header)", {}},
      {"truncated", truncated, digest, corrupted + "unexpected end of data)", {}},
      {"truncated, no digest", truncated, "", corrupted + "unexpected end of data)", {}},
      {"wrong CRC-32", flip(8), digest, corrupted + "incorrect data check)", {}},
      {"wrong CRC-32, no digest", flip(8), "", corrupted + "incorrect data check)", {}},
      {"wrong length", flip(4), "", corrupted + "incorrect length check)", {}},
      {"garbage after the member", concat(good, text("garbage after the end")), digest,
       corrupted + "invalid gzip header)", {}},
      {"one byte after the member", concat(good, Bytes{0x1f}), "", corrupted + "unexpected end of data in header)", {}},
      {"a cut second member", concat(good, Bytes(good.begin(), good.begin() + 20)), "",
       corrupted + "invalid compressed data)", {}},
      {"two members, digest of both", concat(good, gzip(other)), setup::sha256Hex(concat(data, other).data(),
                                                                                   data.size() + other.size()),
       "", concat(data, other)},
      {"two members, digest of the first", concat(good, gzip(other)), digest, checksum, {}},
      {"digest upper-case", good, upper, checksum, {}},
      {"digest 63 characters", good, digest.substr(0, 63), checksum, {}},
      {"digest 65 characters", good, digest + "0", checksum, {}},
      {"digest of other data", good, setup::sha256Hex(other.data(), other.size()), checksum, {}},
  };
  for (const Case& c : cases) {
    expectUnpack(c.what, c.gz, c.digest, c.want, c.err);
  }
}

// Members that carry their lengths are decoded side by side; whatever does
// not add up is read member by member as any other gzip data, with the same
// result and error text.
TEST(Payload, HintedMembers) {
  Bytes data;
  for (unsigned i = 0; i < 300000; ++i) data.push_back(static_cast<unsigned char>((i * 7919) >> (i % 5)));
  const Bytes p0(data.begin(), data.begin() + 100000), p1(data.begin() + 100000, data.begin() + 230000),
      p2(data.begin() + 230000, data.end());
  const Bytes m0 = hinted(p0), m1 = hinted(p1), m2 = hinted(p2);
  const std::string digest = setup::sha256Hex(data.data(), data.size());

  std::vector<Bytes> small;  // more members than workers
  for (size_t at = 0; at < data.size(); at += 7000)
    small.push_back(hinted(Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + 7000))));
  Bytes lyingSize = m1;
  put32(lyingSize, lyingSize.size() - 4, get32(lyingSize, lyingSize.size() - 4) + 1);
  Bytes hugeSize = m1;
  put32(hugeSize, hugeSize.size() - 4, 0xffffffff);
  Bytes badCrc = m1;
  badCrc[badCrc.size() - 8] ^= 0x01;
  Bytes trailerTwice = moveHint(m2, 8);  // the hint takes in a copy of the trailer
  trailerTwice.insert(trailerTwice.end(), m2.end() - 8, m2.end());
  Bytes badHint = m1;  // another subfield of 2 bytes where the length was
  badHint[hintAt(badHint) - 2] = 2;
  badHint[hintAt(badHint) - 4] = 'X';
  badHint[hintAt(badHint) - 3] = 'X';
  badHint[hintAt(badHint) + 2] = 0;
  badHint[hintAt(badHint) + 3] = 0;

  struct Case {
    const char* what;
    Bytes gz;
    size_t members;   // decoded side by side; 0: member by member
    std::string err;  // empty: success
    Bytes want;
  };
  const Case cases[] = {
      {"three members", join({m0, m1, m2}), 3, "", data},
      {"many small members", join(small), small.size(), "", data},
      {"one member", hinted(data), 1, "", data},
      {"other subfields first",
       join({hinted(p0, {'a', 'b', 3, 0, 'x', 'y', 'z'}), m1, hinted(p2, {'R', 'M', 0, 0})}), 3, "", data},
      {"an empty member", join({m0, hinted({}), m1, m2}), 4, "", data},
      {"hint too short", join({m0, moveHint(m1, -1), m2}), 0, "", data},
      {"hint too long", join({m0, moveHint(m1, 1), m2}), 0, "", data},
      {"hint past the end", join({m0, m1, moveHint(m2, 100)}), 0, "", data},
      {"last hint one byte long", join({m0, m1, moveHint(m2, 1)}), 0, "", data},
      {"hint zero", join({m0, moveHint(m1, -int64_t(m1.size())), m2}), 0, "", data},
      {"short here, long there", join({moveHint(m0, -5), moveHint(m1, 5), m2}), 0, "", data},
      {"long here, short there", join({m0, moveHint(m1, 5), moveHint(m2, -5)}), 0, "", data},
      {"a member without a hint", join({m0, gzip(p1), m2}), 0, "", data},
      {"a subfield that is no hint", join({m0, badHint, m2}), 0, "", data},
      {"length in the trailer lies", join({m0, lyingSize, m2}), 0, corrupted + "incorrect length check)", {}},
      {"absurd length in the trailer", join({m0, hugeSize, m2}), 0, corrupted + "incorrect length check)", {}},
      {"CRC-32 error in the second member", join({m0, badCrc, m2}), 0, corrupted + "incorrect data check)", {}},
      {"a hint past the member's end", join({m0, m1, trailerTwice}), 0, corrupted + "invalid gzip header)", {}},
      {"garbage after the members", join({m0, m1, m2, text("garbage")}), 0, corrupted + "invalid gzip header)", {}},
      {"the last member cut", join({m0, m1, Bytes(m2.begin(), m2.end() - 1)}), 0,
       corrupted + "unexpected end of data)", {}},
  };
  for (const Case& c : cases) {
    expectUnpack(c.what, c.gz, digest, c.want, c.err);
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
      Bytes side = {1, 2, 3};
      EXPECT_EQ(setup::unpackMembers(c.gz.data(), c.gz.size(), side, workers), c.members)
          << c.what << ", " << workers << " workers";
      if (c.members)
        EXPECT_TRUE(side == c.want) << c.what << ", " << workers << " workers";
      else
        EXPECT_TRUE(side.empty()) << c.what << ", " << workers << " workers: no partial data";
    }
  }
  // The digest is checked after members decoded side by side as well.
  Bytes whole = join({m0, m1, m2}), out;
  EXPECT_EQ(unpackFrom(whole.data(), whole.size(), setup::sha256Hex(p0.data(), p0.size()), out).text(), checksum);
  EXPECT_TRUE(out.empty());
}

namespace {
int threadCalls, threadsAllowed;
// Starts the first threadsAllowed threads asked for and refuses the rest.
HANDLE WINAPI someThreads(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE fn, LPVOID arg, DWORD flags,
                          LPDWORD id) {
  if (threadCalls++ < threadsAllowed) return CreateThread(sa, stack, fn, arg, flags, id);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
}  // namespace

// Threads that cannot be started leave their share to the calling thread.
TEST(Payload, ThreadsRefused) {
  Bytes data;
  for (unsigned i = 0; i < 90000; ++i) data.push_back(static_cast<unsigned char>((i * 131) >> (i % 7)));
  const Bytes gz = join({hinted(Bytes(data.begin(), data.begin() + 30000)),
                         hinted(Bytes(data.begin() + 30000, data.begin() + 60000)),
                         hinted(Bytes(data.begin() + 60000, data.end()))});
  struct Case {
    unsigned workers;
    int allowed;
    int calls;  // threads asked for: one worker less than there are members at most
  } cases[] = {{4, 0, 1}, {4, 1, 2}, {3, 8, 2}, {8, 8, 2}, {1, 8, 0}};
  win::Preset(win::procs::CreateThread, reinterpret_cast<void*>(&someThreads));
  for (const Case& c : cases) {
    threadCalls = 0;
    threadsAllowed = c.allowed;
    Bytes out;
    EXPECT_EQ(setup::unpackMembers(gz.data(), gz.size(), out, c.workers), 3u) << c.workers << "/" << c.allowed;
    EXPECT_TRUE(out == data) << c.workers << "/" << c.allowed;
    EXPECT_EQ(threadCalls, c.calls) << c.workers << "/" << c.allowed;
  }
  win::Preset(win::procs::CreateThread, nullptr);
}

TEST(Payload, CorruptDeflateData) {
  Bytes gz = gzip(text("Rolva — такси"));
  gz[10] = 0xff;  // the first block header: a reserved block type
  Bytes out;
  win::Error err = unpackFrom(gz.data(), gz.size(), "", out);
  EXPECT_EQ(err.text(), corrupted + "invalid compressed data)");
  EXPECT_TRUE(out.empty());
}

TEST(Payload, RepeatableAfterFailure) {
  const Bytes good = gzip(text("Rolva"));
  Bytes out;
  EXPECT_TRUE(unpackFrom(good.data(), good.size() - 1, "", out));
  EXPECT_TRUE(unpackFrom(good.data(), good.size(), "", out).ok());
  EXPECT_EQ(out, text("Rolva"));
}

// The setup's own payload is read from its file, after the image, behind a
// header of magic and length, and decodes straight into a file.
TEST(Payload, OwnPayloadStreamsFromItsFile) {
  setup::OwnPayload own;
  EXPECT_TRUE(own.packed().missing.ok()) << own.packed().missing.text();
  EXPECT_NE(own.packed().file, nullptr);
  EXPECT_EQ(own.packed().data, nullptr);
  const Bytes file = ownFile();
  EXPECT_EQ(own.packed().size, setup::payloadSize());
  ASSERT_EQ(own.packed().offset + own.packed().size, file.size());
  const size_t header = own.packed().offset - 16;
  EXPECT_EQ(std::string(file.begin() + header, file.begin() + header + 8), "RolvaPK1");
  EXPECT_EQ(get32(file, header + 8), setup::payloadSize());
  EXPECT_EQ(get32(file, header + 12), 0u);

  const std::string dir = testutil::scratchDir("own");
  {
    OutFile f(dir + "\\program.exe");
    setup::Unpacked result;
    ASSERT_TRUE(setup::unpackTo(f.h, result).ok());
    const Bytes want = testutil::readBytes(testutil::appExe());
    EXPECT_EQ(result.size, want.size());
    EXPECT_TRUE(f.contents() == want);
  }
  testutil::removeTree(dir);
}

// A file that cannot be written gives the write's own error, marked as such.
TEST(Payload, WriteFailureComesBackAsSuch) {
  Bytes data;
  for (unsigned i = 0; i < 50000; ++i) data.push_back(static_cast<unsigned char>(i * 31 >> 3));
  const Bytes gz = join({hinted(Bytes(data.begin(), data.begin() + 20000)), hinted(Bytes(data.begin() + 20000, data.end()))});
  const std::string dir = testutil::scratchDir("readonly");
  const std::string path = dir + "\\out.bin";
  ASSERT_TRUE(testutil::writeBytes(path, {}));
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (const Bytes& packed : {gz, gzip(data)}) {
    setup::Unpacked result;
    win::Error err = setup::unpackToFile({packed.data(), nullptr, 0, packed.size()}, "", h, result);
    EXPECT_TRUE(result.writeFailed);
    // Windows says access denied, Wine invalid handle: a Windows error either way.
    EXPECT_NE(err.code(), 0u) << err.text();
    EXPECT_EQ(err.text().find(corrupted), std::string::npos) << err.text();
  }
  CloseHandle(h);
  testutil::removeTree(dir);
}

// The setup's own file that cannot be read (a share or a removable drive
// gone, a sharing violation) is not called damaged: the message says that
// it could not be read, with the cause. Bytes that run out or do not decode
// stay "damaged".
TEST(Payload, ReadFailureIsNotDamage) {
  const Bytes good = gzip(text("программа"));
  const std::string dir = testutil::scratchDir("payload-read");
  const std::string file = dir + "\\packed.bin";
  ASSERT_TRUE(testutil::writeBytes(file, good));
  const std::string unreadable = "не удалось прочитать установщик: ";
  struct Case {
    const char* what;
    win::Error missing;  // empty: the bytes are read from a handle without read access
    std::string err;
  };
  const Case cases[] = {
      {"a read refused", {}, unreadable + win::Error::Win(ERROR_ACCESS_DENIED).text()},
      {"the file held by another program", win::Error::Win(ERROR_SHARING_VIOLATION),
       unreadable + win::Error::Win(ERROR_SHARING_VIOLATION).text()},
      {"the network share gone", win::Error::Win(ERROR_NETNAME_DELETED),
       unreadable + win::Error::Win(ERROR_NETNAME_DELETED).text()},
      {"the drive gone", win::Error::Win(ERROR_DEV_NOT_EXIST),
       unreadable + win::Error::Win(ERROR_DEV_NOT_EXIST).text()},
      {"the file ends early", win::Error::Win(ERROR_HANDLE_EOF),
       corrupted + win::Error::Win(ERROR_HANDLE_EOF).text() + ")"},
      {"no payload in it", win::Error::New("no payload after the image"), corrupted + "no payload after the image)"},
  };
  for (const Case& c : cases) {
    HANDLE h = CreateFileW(win::Utf16(file), c.missing ? GENERIC_READ : FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    setup::Packed packed(nullptr, h, 0, good.size());
    packed.missing = c.missing;
    HANDLE out = CreateFileW(win::Utf16(dir + "\\out.bin"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    setup::Unpacked result;
    const win::Error err = setup::unpackToFile(packed, "", out, result, 1);
    CloseHandle(out);
    CloseHandle(h);
    EXPECT_EQ(err.text(), c.err) << c.what;
    EXPECT_FALSE(result.writeFailed) << c.what;
  }
  testutil::removeTree(dir);
}

// A large file is flushed by a thread of its own while it is still being
// written, the data stays as written, and after stop() no flush runs or
// starts on the file.
TEST(WriteBehind, FlushesWhileTheFileIsWrittenAndNotAfterStop) {
  const std::string dir = testutil::scratchDir("behind");
  OutFile f(dir + "\\big.bin");
  ASSERT_NE(f.h, INVALID_HANDLE_VALUE);
  Bytes piece(1 << 20);
  Bytes want;
  setup::WriteBehind behind(f.h);
  behind.expect(40u << 20);
  EXPECT_EQ(behind.stride(), 8u << 20);
  uint64_t total = 0;
  for (int i = 0; total < 3 * behind.stride() + 12345; ++i) {
    for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<unsigned char>(k * 7 + i);
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(piece.size(), 3 * behind.stride() + 12345 - total));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f.h, piece.data(), n, &done, nullptr));
    want.insert(want.end(), piece.begin(), piece.begin() + n);
    total += n;
    behind.wrote(total);
  }
  behind.stop();
  const unsigned made = behind.flushes();
  EXPECT_GE(made, 1u);
  EXPECT_LE(made, 3u);
  behind.wrote(total + 4 * behind.stride());
  behind.stop();
  EXPECT_EQ(behind.flushes(), made);
  EXPECT_TRUE(f.contents() == want);
}
