// The X11 and Wayland layers with the real tools where they differ from each other: what they
// say of a display they cannot reach, and the Latin-1 text that only X programs offer. What they
// share is the clipboard contract's (clipboard_contract_test_linux.cpp).
#include <gtest/gtest.h>

#include <string>

#include "clipboard/linux_clipboard.h"
#include "fakes/fake_clipboard.h"
#include "support/display.h"
#include "support/read_checks.h"
#include "support/selection_owner_linux.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using testing::TempDir;

TEST(LinuxClipboardTest, UnreachableDisplayIsAnError) {
  TempDir dir;
  const std::string socket = dir.File("no-server");
  const auto x11 =
      X11Clipboard(base::DefaultToolRunner(), socket + ":0", {}).Read(base::Context::Background());
  ASSERT_FALSE(x11);
  // xclip's own words follow.
  EXPECT_EQ(x11.error().Message(), "connect to X display " + socket +
                                       ":0: exit status 1: Error: Can't open display: " + socket + ":0");
  const auto wayland =
      WaylandClipboard(base::DefaultToolRunner(), socket, {}).Read(base::Context::Background());
  ASSERT_FALSE(wayland);
  EXPECT_EQ(wayland.error().Message(),
            "connect to Wayland display " + socket + ": no such file or directory");
}

// STRING is ISO 8859-1 by the X11 conventions. wl-copy labels anything it is given as every
// text type at once, so only X programs offer it alone.
TEST(X11ClipboardTest, Latin1TextOfOldProgramsReadsAsUtf8) {
  TempDir dir;
  const testing::Xvfb xvfb;
  const testing::ChildProcess owner =
      testing::OwnClipboard(xvfb.Display(), {{"STRING", "na\xefve caf\xe9"}}, dir);
  testing::ExpectSameRead(
      X11Clipboard(base::DefaultToolRunner(), xvfb.Display(), {}).Read(base::Context::Background()),
      testing::TextContent("na\xc3\xafve caf\xc3\xa9"));
}

}  // namespace
}  // namespace quorel::clipboard
