#include "support/log_capture.h"

#include "base/core/log.h"
#include "support/test_support.h"

namespace quorel::testing {

namespace {
// "YYYY/MM/DD HH:MM:SS " in front of every line.
constexpr std::size_t prefixLength = 20;
}  // namespace

LogCapture::LogCapture() {
  base::set_log_sink([lines = lines_](std::string_view line) {
    std::lock_guard lock(lines->mutex);
    lines->lines.emplace_back(line);
  });
}

LogCapture::~LogCapture() { base::set_log_sink({}); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(lines_->mutex);
  return lines_->lines;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> messages;
  for (std::string_view line : lines()) {
    if (line.size() >= prefixLength) line.remove_prefix(prefixLength);
    if (line.ends_with('\n')) line.remove_suffix(1);
    messages.emplace_back(line);
  }
  return messages;
}

std::vector<std::string> LogCapture::matching(std::string_view part) const {
  std::vector<std::string> found;
  for (auto& message : messages()) {
    if (message.find(part) != std::string::npos) found.push_back(message);
  }
  return found;
}

bool LogCapture::wait_for(std::string_view part, std::size_t count, std::chrono::milliseconds limit) const {
  return wait_until([&] { return matching(part).size() >= count; }, limit);
}

}  // namespace quorel::testing
