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

// Decodes gzip bytes whose every member carries its whole length in an "RM"
// subfield of its header, several members at once on up to `workers` threads
// (0: one per processor and megabyte of output, at most 8). Returns the
// number of members, or 0 with out empty when the bytes are not laid out
// that way or a member does not decode; unpackFrom then reads them member by
// member, which names the fault.
size_t unpackMembers(const unsigned char* gz, size_t size, std::vector<unsigned char>& out, unsigned workers = 0);

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(const unsigned char* data, size_t size);

}  // namespace setup
