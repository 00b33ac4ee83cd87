// The embedded application: decompressed in memory and verified.
#pragma once
#include <string_view>
#include <vector>

#include "win/error.h"

namespace setup {

// Decompresses payload() and checks it against payloadSHA256().
[[nodiscard]] win::Error unpack(std::vector<unsigned char>& out);

// The same for any gzip bytes and digest text (empty digest: no check).
[[nodiscard]] win::Error unpackFrom(const unsigned char* gz, size_t size, std::string_view sha256,
                                    std::vector<unsigned char>& out);

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(const unsigned char* data, size_t size);

}  // namespace setup
