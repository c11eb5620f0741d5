// The status-bar kit of a machine without a display: no icon and no menu on screen. Run calls
// the ready handler and blocks until Quit, so the desktop client still serves its page and runs
// its agent (a server without a desktop, a test). The menu operations are accepted and kept
// only so that items get their numbers; nobody clicks them, and the system never terminates
// the application through it, so the exit handler is never called.
//
// Threading: as StatusBarKit.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/core/context.h"
#include "desktop/status_bar/status_bar.h"

namespace quorel::desktop {

class NoDisplayStatusBar final : public StatusBarKit {
 public:
  NoDisplayStatusBar() = default;

  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void Quit() override;

  void SetIcon(std::string_view) override {}
  void SetTitle(std::string_view) override {}
  void SetTooltip(std::string_view) override {}
  std::shared_ptr<MenuItem> AddItem(std::string_view title, std::string_view tooltip) override;
  std::shared_ptr<MenuItem> AddCheckboxItem(std::string_view title, std::string_view tooltip,
                                            bool checked) override;
  void AddSeparator() override {}
  void Update(const MenuItem&) override {}

 private:
  base::CancelScope quit_{base::Context::Background()};
  std::atomic<std::size_t> next_id_{0};
};

}  // namespace quorel::desktop
