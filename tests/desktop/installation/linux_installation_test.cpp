#include "desktop/installation/linux_installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/core/environment.h"
#include "base/core/fs.h"
#include "desktop/installation/install_recorder.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using quorel::testing::TempDir;

std::string HandlerEntry(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorel URL Handler\n"
         "Comment=Opens the Quorel configuration page for quorel links\n"
         "Exec=" +
         exec +
         " --configure %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/quorel;\n";
}

std::string AutostartEntry(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorel\n"
         "Comment=Keeps the clipboard in step with a Quorel sync server\n"
         "Exec=" +
         exec +
         " --background\n"
         "Terminal=false\n";
}

class LinuxInstallationTest : public ::testing::Test {
 protected:
  LinuxInstallationTest() { std::filesystem::create_directories(home_); }

  LinuxInstallation Installation() { return LinuxInstallation(environment_, recorder_.Tools()); }
  static std::string Read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

  TempDir temp_;
  const std::string home_ = temp_.File("home");
  const std::string executable_ = home_ + "/.local/bin/quorel-agent";
  base::Environment environment_{{"HOME", home_}};
  InstallRecorder recorder_;
};

TEST_F(LinuxInstallationTest, HandlerEntryIsWrittenAndRegistered) {
  ASSERT_TRUE(Installation().InstallDesktop(executable_).has_value());

  const std::string entry = home_ + "/.local/share/applications/quorel-url-handler.desktop";
  EXPECT_EQ(Read(entry), HandlerEntry(executable_));
  EXPECT_EQ(ModeOf(entry), 0644);
  ASSERT_EQ(recorder_.Runs().size(), 1U);
  EXPECT_EQ(recorder_.Runs()[0].path, "xdg-mime");
  EXPECT_EQ(recorder_.Runs()[0].args,
            (std::vector<std::string>{"default", "quorel-url-handler.desktop", "x-scheme-handler/quorel"}));
  EXPECT_EQ(recorder_.Runs()[0].env, environment_.Entries());
}

TEST_F(LinuxInstallationTest, EntriesFollowTheXdgDirectories) {
  environment_.Set("XDG_DATA_HOME", temp_.File("data"));
  environment_.Set("XDG_CONFIG_HOME", temp_.File("config"));

  ASSERT_TRUE(Installation().InstallDesktop(executable_).has_value());
  ASSERT_TRUE(Installation().SetAutostart(true, executable_).has_value());

  EXPECT_EQ(Read(temp_.File("data/applications/quorel-url-handler.desktop")), HandlerEntry(executable_));
  EXPECT_EQ(Read(temp_.File("config/autostart/quorel.desktop")), AutostartEntry(executable_));
  EXPECT_FALSE(Exists(home_ + "/.local/share"));
  EXPECT_FALSE(Exists(home_ + "/.config"));
}

TEST_F(LinuxInstallationTest, AutostartEntryFollowsTheSetting) {
  const std::string entry = home_ + "/.config/autostart/quorel.desktop";
  ASSERT_TRUE(Installation().SetAutostart(false, executable_).has_value());
  EXPECT_FALSE(Exists(home_ + "/.config"));

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Installation().SetAutostart(true, executable_).has_value());
    EXPECT_EQ(Read(entry), AutostartEntry(executable_));
    EXPECT_EQ(ModeOf(entry), 0644);
    EXPECT_EQ(ModeOf(home_ + "/.config/autostart"), 0755);
  }

  ASSERT_TRUE(Installation().SetAutostart(false, executable_).has_value());
  EXPECT_FALSE(Exists(entry));
  EXPECT_TRUE(recorder_.Runs().empty());
}

TEST_F(LinuxInstallationTest, DirectoryErrorsAreReturned) {
  environment_.Set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(Installation().SetAutostart(true, executable_).error().Message(),
            "path in $XDG_CONFIG_HOME is relative");
  environment_.Set("HOME", "");
  EXPECT_EQ(Installation().SetAutostart(true, executable_).error().Message(), "$HOME is not defined");
  EXPECT_EQ(Installation().InstallUrlHandler(executable_).error().Message(), "$HOME is not defined");
}

TEST(DesktopEntryProgramTest, QuotesAndEscapesWhatTheExecSyntaxReserves) {
  const struct {
    std::string path;
    std::string written;
  } cases[] = {
      {"/usr/bin/quorel-agent", "/usr/bin/quorel-agent"},
      {"/home/é/x=y,z", "/home/é/x=y,z"},
      {"/a b/x", "\"/a b/x\""},
      {"/it's", "\"/it's\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a\nb\tc", "\"/a\\nb\\tc\""},
      {"/~;&|<>*?#()", "\"/~;&|<>*?#()\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = DesktopEntryProgram(c.path);
    ASSERT_TRUE(written.has_value()) << written.error().Message();
    EXPECT_EQ(*written, c.written);
  }
}

TEST(DesktopEntryProgramTest, RefusesWhatNoDesktopGivesBack) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/a%b", "a desktop entry cannot start \"/a%b\": it holds %"},
      {"/a\x01z", "a desktop entry cannot start \"/a\\x01z\": it holds a control character"},
      {"/a\xffz", "a desktop entry cannot start \"/a\\xffz\": it is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = DesktopEntryProgram(c.path);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Message(), c.error);
  }
}

TEST_F(LinuxInstallationTest, HomeThatNoEntryCanHoldIsRefused) {
  environment_.Set("HOME", temp_.File("100%"));
  auto installed = Installation().InstallDesktop(temp_.File("100%/.local/bin/quorel-agent"));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().Message(), "a desktop entry cannot start \"" +
                                             temp_.File("100%/.local/bin/quorel-agent") + "\": it holds %");
}

// The refusal comes before the copy: nothing is left in the home, and nothing is started.
TEST_F(LinuxInstallationTest, RefusedHomeLeavesNothingBehind) {
  const std::string home = temp_.File("100%");
  std::filesystem::create_directories(home);
  environment_.Set("HOME", home);
  const std::string download = temp_.File("download/quorel-agent");
  std::filesystem::create_directories(temp_.File("download"));
  ASSERT_TRUE(base::WriteFile(download, "program", 0755));

  auto installed = Installation().InstallDesktop(download);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().Message(),
            "a desktop entry cannot start \"" + home + "/.local/bin/quorel-agent\": it holds %");
  EXPECT_TRUE(std::filesystem::is_empty(home));
  EXPECT_TRUE(recorder_.Starts().empty());
  EXPECT_TRUE(recorder_.Runs().empty());
}

}  // namespace
}  // namespace quorel::desktop
