// The embedded application: decompressed and verified, in memory or straight
// into a file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/error.h"
#include "win/handle.h"

namespace setup {

// Packed (gzip) bytes: in memory, or at an offset of an open file.
struct Packed {
  const unsigned char* data = nullptr;  // the bytes themselves, or
  void* file = nullptr;                 // a handle opened for reading,
  uint64_t offset = 0;                  // where they start in it
  uint64_t size = 0;
};

// Decompresses payload() and checks it against payloadSHA256().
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
// unpackFrom for damaged data or a wrong digest, or the failed write itself,
// unchanged; after any error the file holds some of the data or none and is
// to be thrown away.
[[nodiscard]] win::Error unpackToFile(const Packed& gz, std::string_view sha256, void* file, Unpacked& result,
                                      unsigned workers = 0);

// payload() as packed bytes, read from the running setup's own file where
// the section table places them (so that the packed program is never mapped
// into memory whole), else from memory.
class OwnPayload {
 public:
  OwnPayload();
  const Packed& packed() const { return packed_; }

 private:
  win::Handle file_;
  Packed packed_;
};

// unpackToFile for OwnPayload, checked against payloadSHA256().
[[nodiscard]] win::Error unpackTo(void* file, Unpacked& result);

// Where payload() lies in the file of the running image (from its section
// table); false when it lies in none of its sections.
bool payloadFileOffset(uint64_t& offset);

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
