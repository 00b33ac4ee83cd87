/*
 * Checks the SHA-256 code against published digests and against itself, through the one-shot calls
 * and the piecewise Sha256 object. Fixed vectors set the right answers; the later tests compare
 * two routes to the same digest and so need no stored digests of their own: portable code against
 * SHA extensions, a string against a copy of its start, pieces against the whole.
 */
#include <gtest/gtest.h>

#include <set>

#include "payload.h"
#include "sha256.h"

namespace {

struct Vector {
  std::string message;
  const char* digest;
};

// FIPS 180-4 / NIST example vectors.
std::vector<Vector> vectors() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

std::string hex(const std::array<uint8_t, 32>& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // High four bits first: 0xba gives digits[11] and digits[10], so "ba".
  for (uint8_t b : d) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

TEST(Sha256, NistVectors) {
  for (const Vector& v : vectors()) {
    EXPECT_EQ(setup::sha256Hex(bytes(v.message), v.message.size()), v.digest) << v.message.substr(0, 20);
    EXPECT_EQ(hex(setup::sha256(bytes(v.message), v.message.size())), v.digest);
  }
}

TEST(Sha256, BothImplementations) {
  ASSERT_TRUE(setup::sha256Supported(setup::Sha256Impl::Portable));
  // GTEST_SKIP returns from the test, so the comparisons further down do not ask for an
  // implementation the processor lacks.
  if (!setup::sha256Supported(setup::Sha256Impl::ShaNi)) {
    EXPECT_EQ(setup::sha256Best(), setup::Sha256Impl::Portable);
    GTEST_SKIP() << "this processor has no SHA extensions; only the portable code ran";
  }
  EXPECT_EQ(setup::sha256Best(), setup::Sha256Impl::ShaNi);
  for (auto impl : {setup::Sha256Impl::Portable, setup::Sha256Impl::ShaNi})
    for (const Vector& v : vectors())
      EXPECT_EQ(hex(setup::sha256(bytes(v.message), v.message.size(), impl)), v.digest)
          << (impl == setup::Sha256Impl::ShaNi ? "SHA extensions " : "portable ") << v.message.substr(0, 20);
  // Both agree on every length around the block and padding edges.
  std::string data;
  // 131 is odd, so the low byte takes 256 different values before it repeats: 7, 138, 13 and so
  // on. 300 bytes reach past four 64-byte blocks.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 131 + 7));
  for (size_t n = 0; n <= data.size(); ++n)
    ASSERT_EQ(setup::sha256(bytes(data), n, setup::Sha256Impl::Portable),
              setup::sha256(bytes(data), n, setup::Sha256Impl::ShaNi))
        << n;
}

TEST(Sha256, PaddingBoundaries) {
  // Lengths around the 55/56/64-byte padding edges give distinct digests,
  // and the same bytes give the same digest however they are placed.
  std::string s(200, 'x');
  std::set<std::string> seen;
  // Padding adds one byte and an eight-byte length: 55 + 9 fills one block, 56 needs a second, 119
  // + 9 fills two and 120 needs a third.
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
    std::string copy = s.substr(0, n);
    std::string d = setup::sha256Hex(bytes(copy), n);
    // In s more 'x' bytes follow the first n, in copy they do not, so reading past n would show
    // here.
    EXPECT_EQ(d, setup::sha256Hex(bytes(s), n));
    EXPECT_TRUE(seen.insert(d).second) << n;
  }
}

// The digest of data given in pieces of any sizes is that of the whole.
TEST(Sha256, InPieces) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 37));
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (auto impl : {setup::Sha256Impl::Portable, setup::sha256Best()}) {
    for (size_t piece : {1, 3, 63, 64, 65, 200, 1000}) {
      setup::Sha256 h(impl);
      // The last piece is cut to what is left: in steps of 3, 333 full pieces and then 1 byte.
      for (size_t at = 0; at < data.size(); at += piece) h.update(p + at, std::min(piece, data.size() - at));
      EXPECT_EQ(h.finish(), setup::sha256(p, data.size(), impl)) << piece;
    }
  }
}
