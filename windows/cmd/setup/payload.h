// The embedded application: decompressed and verified, in memory or straight
// into a file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "constants.h"
#include "win/error.h"
#include "win/handle.h"

namespace setup {

// Packed (gzip) bytes: in memory, or at an offset of an open file.
struct Packed {
  Packed(const unsigned char* d = nullptr, void* f = nullptr, uint64_t at = 0, uint64_t n = 0)
      : data(d), file(f), offset(at), size(n) {}
  const unsigned char* data;  // the bytes themselves, or
  void* file;                 // a handle opened for reading,
  uint64_t offset;            // where they start in it
  uint64_t size;
  win::Error missing;  // why they could not be found: decoding them fails with it
};

// Decompresses the setup's own payload (OwnPayload) into memory and checks it
// against payloadSHA256().
[[nodiscard]] win::Error unpack(std::vector<unsigned char>& out);

// The same for any gzip bytes and digest text (empty digest: no check).
[[nodiscard]] win::Error unpackFrom(const unsigned char* gz, size_t size, std::string_view sha256,
                                    std::vector<unsigned char>& out);

// What unpackToFile wrote.
struct Unpacked {
  uint64_t size = 0;         // the program's length, on success
  bool writeFailed = false;  // the error is that of writing the file
};

// Decompresses packed bytes into `file` (an empty file opened for writing,
// written from its start) and checks the digest of what was written, holding
// no more than a few members' worth of data at a time. Errors: those of
// unpackFrom for damaged data or a wrong digest (and the same message with
// Packed::missing), "не удалось прочитать установщик: <cause>" when a read
// of the packed bytes (or what made Packed::missing) failed, or the failed
// write itself, unchanged; after any error the file holds some of the data or none and is
// to be thrown away.
[[nodiscard]] win::Error unpackToFile(const Packed& gz, std::string_view sha256, void* file, Unpacked& result,
                                      unsigned workers = 0);

// The payload follows the image in the setup's file, where the loader never
// maps it: at the end of the image's data (its sections', and a symbol table's
// when it has one) a header of 8 bytes of magic ("RolvaPK1") and the packed
// length (8 bytes, little-endian), then the packed bytes; a signature may
// follow them (tools/attach_payload.py writes it).
inline constexpr char payloadMagic[8] = {'R', 'o', 'l', 'v', 'a', 'P', 'K', '1'};

// Where the packed bytes of the running image's payload (payloadSize() of
// them) start in its file, opened for reading. A read that fails keeps its
// Windows error (the setup could not be read); every other error is a text
// shown in the corrupted-setup message.
[[nodiscard]] win::Error findPayload(void* file, uint64_t& offset);

// The running setup's payload as packed bytes in its own file; when they are
// not there, Packed::missing says why.
class OwnPayload {
 public:
  OwnPayload();
  const Packed& packed() const { return packed_; }

 private:
  win::Handle file_;
  Packed packed_;
};

// unpackToFile for OwnPayload, checked against payloadSHA256(). Inline: the
// setup's own flow calls unpackToFile, so its image leaves this out.
[[nodiscard]] inline win::Error unpackTo(void* file, Unpacked& result) {
  OwnPayload own;
  return unpackToFile(own.packed(), payloadSHA256(), file, result);
}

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
