#include "desktop/status_bar/no_display_status_bar.h"

#include <string>
#include <utility>

#include "base/core/joining_thread.h"

namespace quorel::desktop {

void NoDisplayStatusBar::Run(std::function<void()> on_ready, std::function<void()> /*on_exit*/) {
  const base::JoiningThread ready(std::move(on_ready));
  quit_.GetContext().Wait();
}

void NoDisplayStatusBar::Quit() { quit_.Cancel(); }

std::shared_ptr<MenuItem> NoDisplayStatusBar::AddItem(std::string_view title, std::string_view tooltip) {
  return std::make_shared<MenuItem>(next_id_++, false, std::string(title), std::string(tooltip), false);
}

std::shared_ptr<MenuItem> NoDisplayStatusBar::AddCheckboxItem(std::string_view title,
                                                              std::string_view tooltip, bool checked) {
  return std::make_shared<MenuItem>(next_id_++, true, std::string(title), std::string(tooltip), checked);
}

}  // namespace quorel::desktop
