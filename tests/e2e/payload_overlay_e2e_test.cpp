// The payload follows the setup's image in its file, behind a header of magic
// and length. A copy of the setup whose payload is missing, cut, or announced
// with a wrong length is a corrupted setup: it says so and changes nothing of
// an installation; bytes after the payload (a signature) are no concern of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using testutil::q;

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The end of the image's data in the file: past its sections' raw data.
size_t imageEnd(const Bytes& pe) {
  const size_t nt = get32(pe, 0x3c);
  const size_t sections = (pe[nt + 6] | pe[nt + 7] << 8);
  const size_t first = nt + 24 + (pe[nt + 20] | pe[nt + 21] << 8);
  size_t end = 0;
  for (size_t i = 0; i < sections; ++i) {
    const size_t at = first + 40 * i;
    if (get32(pe, at + 16)) end = std::max<size_t>(end, get32(pe, at + 20) + get32(pe, at + 16));
  }
  return end;
}

const std::string corrupted = "error: установщик повреждён — скачайте его заново (";

}  // namespace

TEST(SetupOverlay, DamagedPayloadChangesNothing) {
  const Bytes setup = testutil::readBytes(testutil::setupExe());
  const size_t end = imageEnd(setup);
  ASSERT_GT(end, 0u);
  ASSERT_GE(setup.size(), end + 16);
  ASSERT_EQ(std::string(setup.begin() + end, setup.begin() + end + 8), "RolvaPK1");
  const uint32_t length = get32(setup, end + 8);
  ASSERT_EQ(end + 16 + length, setup.size()) << "the payload is the last thing in the file";

  auto cut = [&](size_t n) { return Bytes(setup.begin(), setup.begin() + n); };
  auto withLength = [&](int64_t delta) {
    Bytes b = setup;
    const uint32_t v = static_cast<uint32_t>(length + delta);
    for (int i = 0; i < 4; ++i) b[end + 8 + i] = static_cast<unsigned char>(v >> (8 * i));
    return b;
  };
  Bytes badMagic = setup;
  badMagic[end + 7] ^= 0x01;
  Bytes lengthHigh = setup;
  lengthHigh[end + 15] = 1;
  struct Case {
    const char* what;
    Bytes file;
    std::string err;
  };
  const Case cases[] = {
      {"no payload", cut(end), "no payload after the image)"},
      {"header cut", cut(end + 12), "no payload after the image)"},
      {"other magic", badMagic, "no payload after the image)"},
      {"length one more", withLength(1), "payload length does not match)"},
      {"length one less", withLength(-1), "payload length does not match)"},
      {"length beyond 4 GB", lengthHigh, "payload length does not match)"},
      {"payload cut by a byte", cut(setup.size() - 1), "unexpected end of data)"},
      {"payload cut in half", cut(end + 16 + length / 2), "unexpected end of data)"},
  };

  testutil::resetProduct();
  ASSERT_EQ(testutil::run(q(testutil::setupExe()) + " /S"), 0);
  const std::string dir = testutil::defaultInstallDir();
  const testutil::FolderState before = testutil::folderState(dir);
  const std::string scratch = testutil::scratchDir("overlay");
  const std::string copy = scratch + "\\Rolva-Setup.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testutil::writeBytes(copy, c.file));
    const size_t mark = testutil::logMark();
    EXPECT_EQ(testutil::run(q(copy) + " /S"), 1);
    auto lines = testutil::logSince(mark);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), corrupted + c.err);
    EXPECT_TRUE(testutil::folderState(dir) == before) << "no Rolva.exe.new left, both files as they were";
  }

  // Bytes after the payload, as a signature adds them, are left alone; the
  // uninstaller is the file as it is, those bytes included.
  Bytes signedLike = setup;
  signedLike.insert(signedLike.end(), 1000, 0x5a);
  ASSERT_TRUE(testutil::writeBytes(copy, signedLike));
  EXPECT_EQ(testutil::run(q(copy) + " /S"), 0);
  EXPECT_TRUE(testutil::readBytes(dir + "\\Rolva.exe") == testutil::readBytes(testutil::appExe()));
  EXPECT_TRUE(testutil::readBytes(dir + "\\uninstall.exe") == signedLike);
  testutil::removeTree(scratch);
  testutil::resetProduct();
}
