// A status-bar kit for tests: it records every operation as a line of text, runs the ready
// handler on a thread of its own like a real kit, and blocks in Run until Quit. Clicks are
// made with Click(), which waits until the menu loop is ready to take one (a click that
// nobody waits for would be lost, as on a real kit).
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "desktop/status_bar/status_bar.h"

namespace quorel::testing {

class RecordingStatusBar final : public desktop::StatusBarKit {
 public:
  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void Quit() override;
  void SetIcon(std::string_view png) override;
  void SetTitle(std::string_view title) override;
  void SetTooltip(std::string_view tooltip) override;
  std::shared_ptr<desktop::MenuItem> AddItem(std::string_view title, std::string_view tooltip) override;
  std::shared_ptr<desktop::MenuItem> AddCheckboxItem(std::string_view title, std::string_view tooltip,
                                                     bool checked) override;
  void AddSeparator() override;
  void Update(const desktop::MenuItem& item) override;

  // "icon <bytes>", "title <text>", "tooltip <text>", "item <title> | <tooltip>",
  // "checkbox <title> | <tooltip> | <checked>", "separator",
  // "update <title> | <disabled|enabled> | <checked|unchecked>", "quit", "exit".
  [[nodiscard]] std::vector<std::string> Operations() const;
  // Waits until some operation equals `line`.
  bool WaitFor(std::string_view line, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until the items exist and a reader takes a click on the item titled `title`.
  bool Click(std::string_view title, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The item added with `title` (as first added), or null.
  [[nodiscard]] std::shared_ptr<desktop::MenuItem> Item(std::string_view title) const;
  // The last PNG given to SetIcon.
  [[nodiscard]] std::string Icon() const;
  [[nodiscard]] int QuitCalls() const;
  // Calls the exit handler as a system terminating the application would.
  void Terminate();

 private:
  using AddedItem = std::pair<std::string, std::shared_ptr<desktop::MenuItem>>;
  void Record(std::string line);
  std::shared_ptr<desktop::MenuItem> Add(std::string_view title, std::string_view tooltip, bool checkbox,
                                         bool checked);

  mutable std::mutex mu_;
  std::vector<std::string> operations_;  // guarded by mu_
  std::vector<AddedItem> items_;         // guarded by mu_; by title when added
  std::string icon_;                     // guarded by mu_
  std::function<void()> on_exit_;        // guarded by mu_
  int quit_calls_ = 0;                   // guarded by mu_
  base::CancelScope quit_{base::Context::Background()};
};

}  // namespace quorel::testing
