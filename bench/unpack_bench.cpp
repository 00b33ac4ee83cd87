// Measures unpack (gzip + SHA-256 check) in-process against a plain copy of
// the same number of bytes. Prints MB/s of decompressed output. First, the
// install's way: from the packed file straight into a file, with the
// process's peak working set after it.
//   unpack_bench.exe payload.gz <sha256> [runs]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "payload.h"
#include "win/utf16.h"

namespace {
// Returns seconds from the performance counter. The zero point is arbitrary, so callers use the
// difference between two readings.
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
  std::string digest = win::fromUtf16(argv[2]);
  int runs = argc > 3 ? _wtoi(argv[3]) : 20;
  {
    HANDLE in = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    if (in == INVALID_HANDLE_VALUE || !GetFileSizeEx(in, &size)) {
      std::fprintf(stderr, "cannot open payload\n");
      return 1;
    }
    const std::wstring outPath = std::wstring(argv[1]) + L".out";
    // Starts at 1e9 seconds so that the first real run replaces it. The shortest run is kept, as
    // interference from the rest of the system lengthens a run.
    double best = 1e9;
    uint64_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      // CREATE_ALWAYS cuts the output back to empty before each run. Opening it is left out of the
      // timed span, while the CloseHandle that follows the unpacking is counted in it.
      HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      setup::Unpacked result;
      double t = now();
      win::Error e = setup::unpackToFile({nullptr, in, 0, uint64_t(size.QuadPart)}, digest, out, result);
      CloseHandle(out);
      t = now() - t;
      if (e) {
        std::fprintf(stderr, "unpack to a file failed: %s\n", e.text().c_str());
        return 1;
      }
      bytes = result.size;
      if (t < best) best = t;
    }
    DeleteFileW(outPath.c_str());
    CloseHandle(in);
    // The peak must be read here: it covers the whole life of the process and does not fall, so
    // after the in-memory part below it would include the vectors for the packed and unpacked
    // bytes.
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    // Rates are in decimal megabytes per second: 50,000,000 bytes in 0.1 s give 50 / 0.1 = 500.
    std::printf("stream_bytes %llu\nstream_ms %.2f\nstream_mbps %.0f\nstream_peak_working_set_mb %.1f\n",
                static_cast<unsigned long long>(bytes), best * 1e3, double(bytes) / 1e6 / best,
                double(pmc.PeakWorkingSetSize) / 1e6);
  }
  std::vector<unsigned char> gz;
  if (setup::readFile(win::fromUtf16(argv[1]), gz)) {
    std::fprintf(stderr, "cannot read payload\n");
    return 1;
  }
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
  // The vector is filled with zeros here, so its memory has been written once before the first
  // timed memcpy.
  std::vector<unsigned char> copy(out.size());
  double bestCopy = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t = now();
    std::memcpy(copy.data(), out.data(), out.size());
    t = now() - t;
    // Reading a copied byte back gives the copy a visible use, so the compiler has no ground to
    // drop the memcpy.
    if (copy[out.size() / 2] != out[out.size() / 2]) return 1;
    if (t < bestCopy) bestCopy = t;
  }
  double mb = double(out.size()) / 1e6;
  std::printf("unpack_bytes %zu\nunpack_ms %.2f\nunpack_mbps %.0f\nmemcpy_mbps %.0f\n", out.size(), best * 1e3,
              mb / best, mb / bestCopy);
  return 0;
}
