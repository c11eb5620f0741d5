#include "desktop/status_bar/gtk_log_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/status_bar/gtk_library_linux.h"
#include "support/log_capture.h"

namespace quorel::desktop {
namespace {

// GLib is loaded as the status bar loads it; the messages are sent as GTK sends its own.
TEST(GtkLogTest, GlibMessagesGoThroughTheLoggerOncePerTextAndDebugOnesAreDropped) {
  auto glib = SharedLibrary::Open("libglib-2.0.so.0");
  ASSERT_TRUE(glib) << glib.error().Message();
  decltype(&::g_log_set_writer_func) set_writer = nullptr;
  decltype(&::g_log) log = nullptr;
  ASSERT_TRUE(glib->Resolve("g_log_set_writer_func", set_writer));
  ASSERT_TRUE(glib->Resolve("g_log", log));

  const quorel::testing::LogCapture captured;
  RouteGlibLog(set_writer);
  RouteGlibLog(set_writer);  // a second call changes nothing (GLib would abort on it)
  for (int i = 0; i < 3; ++i) {
    log("Gdk", G_LOG_LEVEL_CRITICAL, "%s", "gdk_window_thaw_toplevel_updates: assertion 'x' failed");
    log("Gtk", G_LOG_LEVEL_WARNING, "cannot load theme %d", 7);
  }
  log("Gtk", G_LOG_LEVEL_DEBUG, "%s", "debug detail");
  log("Gtk", G_LOG_LEVEL_INFO, "%s", "information");
  log(nullptr, G_LOG_LEVEL_MESSAGE, "%s", "without a domain");
  EXPECT_EQ(captured.Messages(),
            (std::vector<std::string>{"Gdk-CRITICAL: gdk_window_thaw_toplevel_updates: assertion 'x' failed",
                                      "Gtk-WARNING: cannot load theme 7", "Message: without a domain"}));

  // The texts remembered are bounded: past the limit new texts are dropped.
  for (std::size_t i = 0; i < kGlibTextLimit; ++i) log("Gtk", G_LOG_LEVEL_WARNING, "text %zu", i);
  EXPECT_EQ(captured.Messages().size(), kGlibTextLimit);
  EXPECT_EQ(captured.Messages().back(), "Gtk-WARNING: text 96");
}

}  // namespace
}  // namespace quorel::desktop
