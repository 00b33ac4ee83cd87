// CRC-32 (the gzip trailer's check).
#pragma once
#include <cstddef>
#include <cstdint>

namespace setup {

// crc updated with the bytes (start from 0).
uint32_t crc32(uint32_t crc, const unsigned char* data, size_t size);

}  // namespace setup
