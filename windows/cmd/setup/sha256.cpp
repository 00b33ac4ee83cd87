/*
 * Computes SHA-256 over data that arrives in pieces of any size. The constructor picks one of two
 * block functions, the portable one or the one using the processor's SHA instructions, and both
 * update the same eight state words from whole 64-byte blocks. update() sends full blocks straight
 * to that function and buffers the remainder; finish() pads what is buffered and returns the
 * digest. finish() changes the state without resetting the object, so it must come last and only
 * once.
 */
#include "sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace setup {

namespace {

// The alignment is required by the aligned loads in blocksShaNi, which read four constants at a
// time.
alignas(16) constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31: a shift by 32 would be undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void blocksPortable(uint32_t h[8], const unsigned char* p, size_t count) {
  for (; count; --count, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) |
             uint32_t(p[4 * i + 3]);
    // Sixteen message words grow to 64, each built from words 16, 15, 7 and 2 places back.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = hh + S1 + ch + K[i] + w[i];
      uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = S0 + maj;
      // The order matters: each variable is read before it is overwritten, so e takes the old d,
      // and a comes last.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
}

// The SHA extensions: two rounds per instruction, the state kept as the
// register pair ABEF / CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void blocksShaNi(uint32_t h[8], const unsigned char* p, size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The register notes name lanes from highest to lowest, so CDAB has B in the lowest lane.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0])), 0xB1);  // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4])), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);    // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);         // CDGH
  for (; count; --count, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[16];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byteSwap);
    for (int i = 4; i < 16; ++i) {
      __m128i t = _mm_sha256msg1_epu32(w[i - 4], w[i - 3]);
      // Adds the words seven places back, which straddle two vectors: for i = 4 these are words 9
      // to 12.
      t = _mm_add_epi32(t, _mm_alignr_epi8(w[i - 1], w[i - 2], 4));
      w[i] = _mm_sha256msg2_epu32(t, w[i - 1]);
    }
    for (int i = 0; i < 16; ++i) {
      __m128i msg = _mm_add_epi32(w[i], _mm_load_si128(reinterpret_cast<const __m128i*>(&K[4 * i])));
      // Two rounds turn the old ABEF into the new CDGH, so only the other half is computed and the
      // registers swap roles; the second instruction swaps them back. It reads its two message
      // words from the low lanes, hence the shuffle.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

bool cpuHasShaNi() {
  unsigned a, b, c, d;
  // Fails when the processor lacks the queried leaf, which selects the portable code.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
}

// Known before main runs, so before any thread: no lock for a first use.
const bool shaNi = cpuHasShaNi();

}  // namespace

bool sha256Supported(Sha256Impl impl) { return impl == Sha256Impl::Portable || shaNi; }

Sha256Impl sha256Best() { return sha256Supported(Sha256Impl::ShaNi) ? Sha256Impl::ShaNi : Sha256Impl::Portable; }

// Asking for ShaNi on a processor without it quietly gives the portable function.
Sha256::Sha256(Sha256Impl impl)
    : blocks_(impl == Sha256Impl::ShaNi && sha256Supported(impl) ? blocksShaNi : blocksPortable) {}

void Sha256::update(const unsigned char* data, size_t size) {
  total_ += size;
  if (buffered_) {
    size_t take = std::min(size, sizeof buf_ - buffered_);
    std::memcpy(buf_ + buffered_, data, take);
    buffered_ += take, data += take, size -= take;
    // Without this return, the copy at the end would overwrite the buffered bytes. With 60 bytes
    // held, 200 new ones complete one block with 4, fill three more with 192, and leave 4.
    if (buffered_ < sizeof buf_) return;
    blocks_(h_, buf_, 1);
    buffered_ = 0;
  }
  if (size_t full = size / 64) {
    blocks_(h_, data, full);
    data += 64 * full, size -= 64 * full;
  }
  std::memcpy(buf_, data, size);
  buffered_ = size;
}

std::array<uint8_t, 32> Sha256::finish() {
  unsigned char tail[128] = {};
  std::memcpy(tail, buf_, buffered_);
  tail[buffered_] = 0x80;
  // The 0x80 marker and the 8-byte length must fit after the data: 55 buffered bytes still end in
  // one block, 56 need two.
  size_t tailLen = buffered_ + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = total_ * 8;
  // The length in bits goes in big-endian, written from the last byte backwards.
  for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  blocks_(h_, tail, tailLen / 64);
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(h_[i] >> (24 - 8 * k));
  return out;
}

}  // namespace setup
