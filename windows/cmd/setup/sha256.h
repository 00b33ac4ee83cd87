// SHA-256 (FIPS 180-4).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace setup {

std::array<uint8_t, 32> sha256(const unsigned char* data, size_t size);

}  // namespace setup
