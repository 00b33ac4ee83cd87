// Measures unpack (gzip + SHA-256 check) in-process against a plain copy of
// the same number of bytes. Prints MB/s of decompressed output.
//   unpack_bench.exe payload.gz <sha256> [runs]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "payload.h"
#include "win/utf16.h"

namespace {
double now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: unpack_bench payload.gz sha256 [runs]\n");
    return 2;
  }
  std::vector<unsigned char> gz;
  if (setup::readFile(win::fromUtf16(argv[1]), gz)) {
    std::fprintf(stderr, "cannot read payload\n");
    return 1;
  }
  std::string digest = win::fromUtf16(argv[2]);
  int runs = argc > 3 ? _wtoi(argv[3]) : 20;
  std::vector<unsigned char> out;
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t = now();
    win::Error e = setup::unpackFrom(gz.data(), gz.size(), digest, out);
    t = now() - t;
    if (e) {
      std::fprintf(stderr, "unpack failed: %s\n", e.text().c_str());
      return 1;
    }
    if (t < best) best = t;
  }
  std::vector<unsigned char> copy(out.size());
  double bestCopy = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t = now();
    std::memcpy(copy.data(), out.data(), out.size());
    t = now() - t;
    if (copy[out.size() / 2] != out[out.size() / 2]) return 1;
    if (t < bestCopy) bestCopy = t;
  }
  double mb = double(out.size()) / 1e6;
  std::printf("unpack_bytes %zu\nunpack_ms %.2f\nunpack_mbps %.0f\nmemcpy_mbps %.0f\n", out.size(), best * 1e3,
              mb / best, mb / bestCopy);
  return 0;
}
