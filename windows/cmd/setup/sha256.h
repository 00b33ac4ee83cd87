// SHA-256 (FIPS 180-4), with the x86 SHA extensions where the processor has
// them (chosen at run time) and a portable implementation otherwise.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace setup {

enum class Sha256Impl { Portable, ShaNi };

// The implementation that sha256 uses on this processor.
Sha256Impl sha256Best();
// Whether this processor can run the implementation.
bool sha256Supported(Sha256Impl impl);

// The digest of data given in pieces.
class Sha256 {
 public:
  explicit Sha256(Sha256Impl impl = sha256Best());
  void update(const unsigned char* data, size_t size);
  std::array<uint8_t, 32> finish();  // once

 private:
  void (*blocks_)(uint32_t h[8], const unsigned char* p, size_t count);
  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char buf_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

inline std::array<uint8_t, 32> sha256(const unsigned char* data, size_t size, Sha256Impl impl = sha256Best()) {
  Sha256 h(impl);
  h.update(data, size);
  return h.finish();
}

}  // namespace setup
