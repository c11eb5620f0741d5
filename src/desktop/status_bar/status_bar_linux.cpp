#include <memory>

#include "base/core/log.h"
#include "desktop/status_bar/gtk_status_bar_linux.h"
#include "desktop/status_bar/no_display_status_bar.h"
#include "desktop/status_bar/status_bar.h"

namespace quorel::desktop {

std::unique_ptr<StatusBarKit> NewStatusBarKit(const base::Environment& environment) {
  if (environment.Value("DISPLAY").empty() && environment.Value("WAYLAND_DISPLAY").empty()) {
    return std::make_unique<NoDisplayStatusBar>();
  }
  auto kit = NewGtkStatusBar(environment);
  if (kit) return std::move(*kit);
  base::Logf("status bar unavailable, running without an icon: {}", kit.error().Message());
  return std::make_unique<NoDisplayStatusBar>();
}

}  // namespace quorel::desktop
