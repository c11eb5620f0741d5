#include "support/log_capture.h"

#include "base/core/log.h"
#include "support/test_support.h"

namespace quorel::testing {

namespace {
// "YYYY/MM/DD HH:MM:SS " in front of every line.
constexpr std::size_t kPrefixLength = 20;
}  // namespace

LogCapture::LogCapture() {
  base::SetLogSink([lines = lines_](std::string_view line) {
    const base::TimePoint now = base::Clock::now();
    std::lock_guard lock(lines->mutex);
    lines->lines.emplace_back(line);
    lines->times.push_back(now);
  });
}

LogCapture::~LogCapture() { base::SetLogSink({}); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(lines_->mutex);
  return lines_->lines;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> messages;
  for (std::string_view line : Lines()) {
    if (line.size() >= kPrefixLength) line.remove_prefix(kPrefixLength);
    if (line.ends_with('\n')) line.remove_suffix(1);
    messages.emplace_back(line);
  }
  return messages;
}

std::vector<std::string> LogCapture::Matching(std::string_view part) const {
  std::vector<std::string> found;
  for (auto& message : Messages()) {
    if (message.find(part) != std::string::npos) found.push_back(message);
  }
  return found;
}

std::vector<base::TimePoint> LogCapture::TimesOf(std::string_view part) const {
  std::vector<base::TimePoint> times;
  std::lock_guard lock(lines_->mutex);
  for (std::size_t i = 0; i < lines_->lines.size(); ++i) {
    if (lines_->lines[i].find(part, kPrefixLength) != std::string::npos) times.push_back(lines_->times[i]);
  }
  return times;
}

bool LogCapture::WaitFor(std::string_view part, std::size_t count, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return Matching(part).size() >= count; }, limit);
}

}  // namespace quorel::testing
