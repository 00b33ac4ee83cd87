#include <zlib.h>

#include <gtest/gtest.h>

#include "constants.h"
#include "payload.h"
#include "testutil.h"

using setup::unpackFrom;

namespace {

using Bytes = std::vector<unsigned char>;

// One gzip member of data (zlib's own writer).
Bytes gzip(const Bytes& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string corrupted = "установщик повреждён — скачайте его заново (";
const std::string checksum = "установщик повреждён — скачайте его заново (контрольная сумма не совпала)";

}  // namespace

TEST(Payload, RealPayloadIsTheProgram) {
  Bytes got;
  ASSERT_TRUE(setup::unpack(got).ok());
  Bytes want = testutil::readBytes(testutil::appExe());
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(got == want) << got.size() << " vs " << want.size();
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
       corrupted + "unexpected end of data)", {}},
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
    Bytes out = {1, 2, 3};
    win::Error err = unpackFrom(c.gz.data(), c.gz.size(), c.digest, out);
    if (c.err.empty()) {
      EXPECT_TRUE(err.ok()) << c.what << ": " << err.text();
      EXPECT_TRUE(out == c.want) << c.what;
    } else {
      EXPECT_EQ(err.text(), c.err) << c.what;
      EXPECT_TRUE(out.empty()) << c.what << ": no partial data";
    }
  }
}

TEST(Payload, CorruptDeflateData) {
  Bytes gz = gzip(text("Rolva — такси"));
  gz[10] = 0xff;  // the first block header: a reserved block type
  Bytes out;
  win::Error err = unpackFrom(gz.data(), gz.size(), "", out);
  EXPECT_EQ(err.text(), corrupted + "invalid block type)");
  EXPECT_TRUE(out.empty());
}

TEST(Payload, RepeatableAfterFailure) {
  const Bytes good = gzip(text("Rolva"));
  Bytes out;
  EXPECT_TRUE(unpackFrom(good.data(), good.size() - 1, "", out));
  EXPECT_TRUE(unpackFrom(good.data(), good.size(), "", out).ok());
  EXPECT_EQ(out, text("Rolva"));
}
