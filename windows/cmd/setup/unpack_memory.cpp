// Packed bytes decoded into memory, in a file of its own: the setup itself
// decodes only into files, so its image leaves this file out.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "constants.h"
#include "payload.h"
#include "sha256.h"
#include "unpack_impl.h"
#include "win/format.h"

namespace setup {

namespace {

using unpacking::corrupted;
using unpacking::outOfMemory;

// Grows the vector's storage to hold n bytes, when the memory is there: the
// library ends the process when an allocation fails, so the memory is tried
// first.
bool makeRoom(std::vector<unsigned char>& v, size_t n) {
  if (n <= v.capacity()) return true;
  if (n > v.max_size()) return false;
  void* probe = std::malloc(n);
  if (!probe) return false;
  std::free(probe);
  v.reserve(n);
  return true;
}

struct VectorSink : unpacking::Sink {
  std::vector<unsigned char>& v;
  explicit VectorSink(std::vector<unsigned char>& out) : v(out) {}
  void expect(uint64_t n) override {
    if (n <= SIZE_MAX) (void)makeRoom(v, static_cast<size_t>(n));
  }
  win::Error put(const unsigned char* p, size_t n) override {
    if (n > v.max_size() - v.size()) return win::Errorf(corrupted, outOfMemory);
    if (v.size() + n > v.capacity() && !makeRoom(v, std::max(v.size() + n, 2 * v.capacity())) &&
        !makeRoom(v, v.size() + n))
      return win::Errorf(corrupted, outOfMemory);
    v.insert(v.end(), p, p + n);
    return {};
  }
  win::Error restart() override {
    v.clear();
    return {};
  }
};

}  // namespace

std::string sha256Hex(const unsigned char* data, size_t size) { return unpacking::hex(sha256(data, size)); }

size_t unpackMembers(const unsigned char* gz, size_t size, std::vector<unsigned char>& out, unsigned workers) {
  out.clear();
  VectorSink sink(out);
  win::Error sinkErr;
  size_t n = unpacking::decodeMembers(Packed{gz, nullptr, 0, size}, sink, workers, sinkErr);
  if (!n) std::vector<unsigned char>().swap(out);
  return n;
}

win::Error unpackFrom(const unsigned char* gz, size_t size, std::string_view digest,
                      std::vector<unsigned char>& out) {
  out.clear();
  VectorSink sink(out);
  win::Error err = unpacking::decodeInto(Packed{gz, nullptr, 0, size}, digest, sink, 0);
  if (err) std::vector<unsigned char>().swap(out);  // no partial output
  return err;
}

win::Error unpack(std::vector<unsigned char>& out) {
  out.clear();
  OwnPayload own;
  VectorSink sink(out);
  win::Error err = unpacking::decodeInto(own.packed(), payloadSHA256(), sink, 0);
  if (err) std::vector<unsigned char>().swap(out);
  return err;
}

}  // namespace setup
