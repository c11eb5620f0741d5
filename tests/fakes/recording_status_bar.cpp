#include "fakes/recording_status_bar.h"

#include <algorithm>
#include <utility>

#include "base/core/joining_thread.h"
#include "support/test_support.h"

namespace quorel::testing {

void RecordingStatusBar::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  {
    std::lock_guard lock(mu_);
    on_exit_ = std::move(on_exit);
  }
  const base::JoiningThread ready(std::move(on_ready));
  quit_.GetContext().Wait();
}

void RecordingStatusBar::Quit() {
  {
    std::lock_guard lock(mu_);
    ++quit_calls_;
  }
  Record("quit");
  quit_.Cancel();
}

void RecordingStatusBar::SetIcon(std::string_view png) {
  {
    std::lock_guard lock(mu_);
    icon_ = std::string(png);
  }
  Record("icon " + std::to_string(png.size()));
}

void RecordingStatusBar::SetTitle(std::string_view title) { Record("title " + std::string(title)); }

void RecordingStatusBar::SetTooltip(std::string_view tooltip) { Record("tooltip " + std::string(tooltip)); }

std::shared_ptr<desktop::MenuItem> RecordingStatusBar::AddItem(std::string_view title,
                                                               std::string_view tooltip) {
  Record("item " + std::string(title) + " | " + std::string(tooltip));
  return Add(title, tooltip, false, false);
}

std::shared_ptr<desktop::MenuItem> RecordingStatusBar::AddCheckboxItem(std::string_view title,
                                                                       std::string_view tooltip,
                                                                       bool checked) {
  Record("checkbox " + std::string(title) + " | " + std::string(tooltip) + " | " +
         (checked ? "checked" : "unchecked"));
  return Add(title, tooltip, true, checked);
}

std::shared_ptr<desktop::MenuItem> RecordingStatusBar::Add(std::string_view title, std::string_view tooltip,
                                                           bool checkbox, bool checked) {
  std::lock_guard lock(mu_);
  auto item = std::make_shared<desktop::MenuItem>(items_.size(), checkbox, std::string(title),
                                                  std::string(tooltip), checked);
  items_.emplace_back(std::string(title), item);
  return item;
}

void RecordingStatusBar::AddSeparator() { Record("separator"); }

void RecordingStatusBar::Update(const desktop::MenuItem& item) {
  Record("update " + item.title + " | " + (item.disabled ? "disabled" : "enabled") + " | " +
         (item.checked ? "checked" : "unchecked"));
}

std::vector<std::string> RecordingStatusBar::Operations() const {
  std::lock_guard lock(mu_);
  return operations_;
}

bool RecordingStatusBar::WaitFor(std::string_view line, std::chrono::milliseconds limit) const {
  return WaitUntil(
      [&] {
        std::lock_guard lock(mu_);
        return std::ranges::find(operations_, line) != operations_.end();
      },
      limit);
}

bool RecordingStatusBar::Click(std::string_view title, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        const auto item = Item(title);
        return item && item->clicks->TryDeliver();
      },
      limit);
}

std::shared_ptr<desktop::MenuItem> RecordingStatusBar::Item(std::string_view title) const {
  std::lock_guard lock(mu_);
  // By the title it was added with: the loop may be changing the item's own fields meanwhile.
  const auto found = std::ranges::find(items_, title, &AddedItem::first);
  return found == items_.end() ? nullptr : found->second;
}

std::string RecordingStatusBar::Icon() const {
  std::lock_guard lock(mu_);
  return icon_;
}

int RecordingStatusBar::QuitCalls() const {
  std::lock_guard lock(mu_);
  return quit_calls_;
}

void RecordingStatusBar::Terminate() {
  std::function<void()> on_exit;
  {
    std::lock_guard lock(mu_);
    on_exit = on_exit_;
  }
  Record("exit");
  if (on_exit) on_exit();
}

void RecordingStatusBar::Record(std::string line) {
  std::lock_guard lock(mu_);
  operations_.push_back(std::move(line));
}

}  // namespace quorel::testing
