/*
 * Checks the file helpers behind the installation: finding the running program's path, replacing
 * an executable through a temporary file, and writing small files with a given mode. Path cases
 * are plain tables, while the copying and writing tests work on real files in a temporary
 * directory. The failure cases matter most: after a failed copy the destination must be as before
 * and no file ending in .new may remain.
 */
#include "desktop/installation/install_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/core/fs.h"
#include "desktop/installation/install_recorder.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::TempDir;

// Only a leading "./" before a name is dropped. A bare "./" and a ".." in the middle stay as they
// are, so the result is absolute but not normalised.
TEST(AbsoluteExecutablePathTest, RelativePathsStartAtTheWorkingDirectory) {
  const base::Result<std::string> cwd = std::string("/work/dir");
  const struct {
    const char* reported;
    const char* absolute;
  } cases[] = {
      {"/opt/quorel-agent", "/opt/quorel-agent"},
      {"quorel-agent", "/work/dir/quorel-agent"},
      {"./quorel-agent", "/work/dir/quorel-agent"},
      {"./", "/work/dir/./"},
      {"bin/../quorel-agent", "/work/dir/bin/../quorel-agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    auto path = AbsoluteExecutablePath(c.reported, cwd);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, c.absolute);
  }
}

TEST(AbsoluteExecutablePathTest, FailsWithoutAPathOrAWorkingDirectory) {
  EXPECT_EQ(AbsoluteExecutablePath("", std::string("/w")).error().Message(), "cannot find executable path");
  const base::Result<std::string> no_cwd = base::Fail("getwd .: no such file or directory");
  EXPECT_EQ(AbsoluteExecutablePath("x", no_cwd).error().Message(), "getwd .: no such file or directory");
  // The working directory's error counts only for relative paths; an absolute one is returned even
  // when the directory is unknown.
  EXPECT_EQ(AbsoluteExecutablePath("/x", no_cwd).value_or(""), "/x");
}

TEST(CurrentExecutableTest, IsThisTestProgramResolved) {
  auto path = CurrentExecutable();
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  // The name of the test binary itself, so renaming the build target means changing it here.
  EXPECT_EQ(base::BaseName(*path), "quorel_desktop_tests");
  // Resolving the path again changes nothing, which shows that all links were already followed.
  EXPECT_EQ(base::ResolvePath(*path).value_or(""), *path);
}

TEST(CopyExecutableTest, FailedCopyLeavesTheOldFileAndNoTemporary) {
  TempDir temp;
  const std::string destination = temp.File("bin/quorel-agent");
  ASSERT_TRUE(base::MakeDirs(temp.File("bin"), 0755).has_value());
  ASSERT_TRUE(base::WriteFile(destination, "old", 0755).has_value());
  // A directory opens for reading but gives an error on the first read.
  auto copied = CopyExecutable(temp.Path(), destination);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().Message(), "read " + temp.Path() + ": is a directory");
  // The failure comes before the rename, so the old program stays usable.
  EXPECT_EQ(base::ReadFile(destination).value_or(""), "old");
  EXPECT_FALSE(Exists(destination + ".new"));
}

TEST(CopyExecutableTest, FailedRenameLeavesNoTemporary) {
  TempDir temp;
  const std::string source = temp.File("downloads/quorel-agent");
  ASSERT_TRUE(base::MakeDirs(temp.File("downloads"), 0755).has_value());
  ASSERT_TRUE(base::WriteFile(source, "the new build", 0755).has_value());
  // A non-empty directory in the destination's place cannot be replaced by a rename.
  const std::string destination = temp.File("bin/quorel-agent");
  ASSERT_TRUE(base::MakeDirs(destination + "/inside", 0755).has_value());

  auto copied = CopyExecutable(source, destination);

  ASSERT_FALSE(copied.has_value());
  // The message names both paths, so it shows that the copy itself worked and the last step
  // failed.
  EXPECT_TRUE(copied.error().Message().starts_with("rename " + destination + ".new " + destination + ": "))
      << copied.error().Message();
  EXPECT_FALSE(Exists(destination + ".new"));
  EXPECT_TRUE(Exists(destination + "/inside"));
}

TEST(WritePrivateFileTest, CreatesDirectoriesAndKeepsAnExistingMode) {
  TempDir temp;
  const std::string path = temp.File("a/b/file");
  ASSERT_TRUE(WritePrivateFile(path, "one", 0640).has_value());
  EXPECT_EQ(ModeOf(temp.File("a/b")), 0755);
  EXPECT_EQ(ModeOf(path), 0640);
  // The second call asks for 0600, but the mode applies only when the file is created, so 0640
  // stays while the content is replaced.
  ASSERT_TRUE(WritePrivateFile(path, "two", 0600).has_value());
  EXPECT_EQ(base::ReadFile(path).value_or(""), "two");
  EXPECT_EQ(ModeOf(path), 0640);
}

}  // namespace
}  // namespace quorel::desktop
