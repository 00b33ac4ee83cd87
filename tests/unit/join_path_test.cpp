// Joining paths: a folder that already ends in a separator, the root of the
// current drive above all, is joined without a second one.
#include <gtest/gtest.h>

#include "path.h"

TEST(JoinPath, FolderEndingInSeparator) {
  EXPECT_EQ(setup::joinPath("\\", "Rolva.exe"), "\\Rolva.exe") << "not the network path \\\\Rolva.exe";
  EXPECT_EQ(setup::joinPath("/", "Rolva.exe"), "\\Rolva.exe");
  EXPECT_EQ(setup::joinPath("\\", "*"), "\\*");
  EXPECT_EQ(setup::joinPath("C:\\", "Rolva.exe"), "C:\\Rolva.exe");
  EXPECT_EQ(setup::joinPath("C:\\Apps\\", "Rolva.exe"), "C:\\Apps\\Rolva.exe");
  EXPECT_EQ(setup::joinPath("\\\\server\\share\\", "Rolva.exe"), "\\\\server\\share\\Rolva.exe");
  EXPECT_EQ(setup::joinPath("\\\\server\\share", "Rolva.exe"), "\\\\server\\share\\Rolva.exe");
  EXPECT_EQ(setup::joinPath("Programs", "Rolva"), "Programs\\Rolva");
  EXPECT_EQ(setup::joinPath("", "Programs", "Rolva"), "Programs\\Rolva");
}
