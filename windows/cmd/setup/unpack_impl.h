// The decoding that unpack.cpp does, for the files that decode packed bytes
// into a sink of their own (unpack_memory.cpp); everyone else sees payload.h.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "payload.h"
#include "win/error.h"

namespace setup::unpacking {

// "установщик повреждён — скачайте его заново (%v)" and the text of an
// allocation that failed, shown inside it.
extern const char* const corrupted;
extern const char* const outOfMemory;

// Where decoded bytes go, in order.
struct Sink {
  virtual ~Sink() = default;
  virtual void expect(uint64_t) {}                                      // the whole length, when known
  [[nodiscard]] virtual win::Error put(const unsigned char* p, size_t n) = 0;
  [[nodiscard]] virtual win::Error restart() = 0;                       // drops what was put
};

// Decodes into the sink and checks the digest (empty: no check): members
// side by side where they carry their lengths; any other layout, and any
// damage, the sequential way from the start, which names the fault.
win::Error decodeInto(const Packed& gz, std::string_view digest, Sink& sink, unsigned workers);

// Decodes hinted members side by side into the sink (unpackMembers). Returns
// the number of members, or 0 when the bytes are not laid out that way or a
// member does not decode; sinkErr is a failure of the sink.
size_t decodeMembers(const Packed& gz, Sink& sink, unsigned workers, win::Error& sinkErr);

// Lower-case hex of a SHA-256 digest.
std::string hex(const std::array<uint8_t, 32>& digest);

}  // namespace setup::unpacking
