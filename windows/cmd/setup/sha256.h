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

std::array<uint8_t, 32> sha256(const unsigned char* data, size_t size);
std::array<uint8_t, 32> sha256(const unsigned char* data, size_t size, Sha256Impl impl);

}  // namespace setup
