/*
 * Pins where the desktop build keeps its log and where an install puts its files on Linux, by
 * calling the path and install functions with a made-up environment and a temporary home.
 */
#include <gtest/gtest.h>

#include "base/core/environment.h"
#include "desktop/installation/install_recorder.h"
#include "desktop/installation/system_installation.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

TEST(DesktopLogPathTest, FollowsTheXdgStateDirectory) {
  base::Environment environment{{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/state"}};
  EXPECT_EQ(DesktopLogPath(environment).value_or(""), "/state/quorel/quorel-agent.log");
  // Without XDG_STATE_HOME the path falls back to .local/state below HOME, so "/home/u" gives
  // "/home/u/.local/state".
  environment.Unset("XDG_STATE_HOME");
  EXPECT_EQ(DesktopLogPath(environment).value_or(""), "/home/u/.local/state/quorel/quorel-agent.log");
  // Set to empty rather than unset: an empty HOME counts as undefined too, which leaves no base
  // directory to build on.
  environment.Set("HOME", "");
  EXPECT_EQ(DesktopLogPath(environment).error().Message(), "neither $XDG_STATE_HOME nor $HOME are defined");
}

TEST(ThisBuildInstallationTest, IsTheXdgLayout) {
  const quorel::testing::TempDir temp;
  const base::Environment environment{{"HOME", temp.Path()}};
  InstallRecorder recorder;
  const std::string executable = temp.File(".local/bin/quorel-agent");

  auto installed = InstallDesktop(environment, recorder.Tools(), executable);
  // Asserted, because the next line dereferences the result.
  ASSERT_TRUE(installed.has_value()) << installed.error().Message();
  EXPECT_EQ(installed->executable, executable);
  EXPECT_TRUE(Exists(temp.File(".local/share/applications/quorel-url-handler.desktop")));
  ASSERT_TRUE(SetAutostart(environment, true, executable).has_value());
  EXPECT_TRUE(Exists(temp.File(".config/autostart/quorel.desktop")));
}

}  // namespace
}  // namespace quorel::desktop
