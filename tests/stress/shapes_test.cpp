// Machine shapes, generated: the machine described as dimensions, combined
// by a seeded generator, every run judged by the state table's checker.
//
// The dimensions (shapes_dims.h names their values):
//   - what stands at one or two of the names a flow touches, and at the
//     install folder's parent;
//   - the registry at our two keys: missing, ours, ours with another
//     program's values and subkeys, a registry link at a key or inside it;
//   - known folders that are one folder, or one of ours, or on another drive;
//   - the words in the install folder's and the temporary folder's names
//     that an interpreter would expand, with empty decoy folders where an
//     expansion leads; TEMP relative, naming no folder, or unset;
//   - how the run starts, and the drive the install folder is on.
// A covering pass gives every value of every dimension at least once; a
// seeded sample of combinations follows. The seed is printed, and
// ROLVA_SHAPES_SEED (with ROLVA_SHAPES_COUNT, ROLVA_SHAPES_ONLY=<number>)
// runs a sample again, or one shape of it alone.
//
// Not made here: a file link (under Wine a Unix link to a file looks like
// the file and deleting it deletes the file: second names stand for it);
// a known folder that is missing (the table's row moves the Start menu
// away); interactive runs.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>

#include "shapes_dims.h"
#include "state_checker.h"
#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;
using namespace shapes;

namespace {

// Sized for CI on two shared cores: a shape takes about 3-7 s under Wine
// (a first install to start from, two snapshots of the sandbox and of the
// whole HKEY_CURRENT_USER, the run, the self-deletion's interpreter).
constexpr int defaultSample = 16;

uint64_t seedFromEnv(bool& given) {
  const char* s = getenv("ROLVA_SHAPES_SEED");
  given = s && *s;
  if (given) return std::strtoull(s, nullptr, 10);
  return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ull;
}

int intFromEnv(const char* name, int fallback) {
  const char* s = getenv(name);
  return s && *s ? std::atoi(s) : fallback;
}

class Shapes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    drive_ = scratchDir("shapes-drive");
    driveMapped_ = mapDrive(otherDrive, drive_);
  }
  static void TearDownTestSuite() {
    if (driveMapped_) unmapDrive(otherDrive);
    removeTree(drive_);
  }

  // Runs the shapes and says which broke a promise.
  void runAll(const std::vector<Shape>& list, const std::string& label) {
    const int only = intFromEnv("ROLVA_SHAPES_ONLY", -1);
    int ran = 0, failed = 0;
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < list.size(); ++i) {
      if (only >= 0 && static_cast<int>(i) != only) continue;
      const Shape& shape = list[i];
      const std::string name = label + " #" + std::to_string(i) + ": " + describe(shape);
      if (shape.drive == Drive::Other && !driveMapped_) {
        std::cout << "SKIP " << name << " (drive " << otherDrive << ": not mapped)" << std::endl;
        continue;
      }
      const auto t0 = std::chrono::steady_clock::now();
      const Outcome o = runShape(shape, drive_);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      ++ran;
      std::cout << (o.faults.empty() ? "PASS " : "FAIL ") << name << " (" << o.codes << ", " << ms.count() << " ms)"
                << std::endl;
      for (const std::string& f : o.faults) std::cout << "    " << f << std::endl;
      if (!o.faults.empty()) {
        ++failed;
        for (const std::string& l : o.log) std::cout << "    | " << l << std::endl;
        ADD_FAILURE() << name << ": " << o.faults.front();
      }
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::cout << label << ": " << ran << " shapes, " << failed << " failed, " << secs.count() << " s" << std::endl;
  }

  static inline std::string drive_;
  static inline bool driveMapped_ = false;
};

// Every value of every dimension, at least once.
TEST_F(Shapes, CoverEveryValue) {
  if (getenv("ROLVA_SHAPES_SEED") && *getenv("ROLVA_SHAPES_SEED")) GTEST_SKIP() << "a seed is given: its sample alone";
  const std::vector<Shape> list = coveringShapes();
  ASSERT_EQ(uncovered(list), std::vector<std::string>{}) << "values the covering pass misses";
  runAll(list, "cover");
}

// A seeded sample of combinations.
TEST_F(Shapes, SeededSample) {
  bool given = false;
  const uint64_t seed = seedFromEnv(given);
  const int count = intFromEnv("ROLVA_SHAPES_COUNT", defaultSample);
  std::cout << "ROLVA_SHAPES_SEED=" << seed << " ROLVA_SHAPES_COUNT=" << count << std::endl;
  std::mt19937_64 rng(seed);
  std::vector<Shape> list;
  for (int i = 0; i < count; ++i) list.push_back(randomShape(rng));
  runAll(list, "seed " + std::to_string(seed));
}

}  // namespace
