// The choice of the Linux clipboard by the session's display, and its change notices.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/linux_clipboard.h"
#include "clipboard/system_clipboard.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using testing::TempDir;

TEST(SystemClipboardTest, ChoosesByTheSessionsDisplay) {
  struct Case {
    std::optional<std::string> display, wayland;
    std::string want;  // "x11", "wayland" or the error
  };
  const std::vector<Case> cases = {
      {":5", "wayland-1", "x11"},
      {":5", std::nullopt, "x11"},
      {"", "wayland-1", "wayland"},
      {std::nullopt, "wayland-1", "wayland"},
      {std::nullopt, std::nullopt, "no clipboard available: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"", "", "no clipboard available: neither DISPLAY nor WAYLAND_DISPLAY is set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)") + " / " + c.wayland.value_or("(unset)"));
    base::Environment environment;
    if (c.display) environment.Set("DISPLAY", *c.display);
    if (c.wayland) environment.Set("WAYLAND_DISPLAY", *c.wayland);
    const auto clipboard = SystemClipboard(environment);
    std::string got;
    if (!clipboard) {
      got = clipboard.error().Message();
    } else if (dynamic_cast<X11Clipboard*>(clipboard->get()) != nullptr) {
      got = "x11";
    } else if (dynamic_cast<WaylandClipboard*>(clipboard->get()) != nullptr) {
      got = "wayland";
    }
    EXPECT_EQ(got, c.want);
  }
}

// Change notices unless the environment switches them off. The displays named lead nowhere:
// the notifiers made here find no server and fall back to polling.
TEST(SystemClipboardTest, ListensForChangesUnlessSwitchedOff) {
  TempDir dir;
  struct Case {
    std::string variable, value;
    std::optional<std::string> events;
    bool notices;
  };
  const std::vector<Case> cases = {
      {"DISPLAY", ":65000", std::nullopt, true},
      {"DISPLAY", ":65000", "1", true},
      {"DISPLAY", ":65000", "0", false},
      {"WAYLAND_DISPLAY", dir.File("no-compositor"), std::nullopt, true},
      {"WAYLAND_DISPLAY", dir.File("no-compositor"), "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + " with QUOREL_CLIPBOARD_EVENTS=" + c.events.value_or("(unset)"));
    base::Environment environment{{c.variable, c.value}};
    if (c.events) environment.Set("QUOREL_CLIPBOARD_EVENTS", *c.events);
    const auto clipboard = SystemClipboard(environment);
    ASSERT_TRUE(clipboard);
    EXPECT_EQ((*clipboard)->ChangeNotices(std::chrono::seconds(2)) != nullptr, c.notices);
  }
}

}  // namespace
}  // namespace quorel::clipboard
