/*
 * Checks the format of log lines and that concurrent logging neither mixes nor loses them. Most
 * tests replace the sink to see the finished lines; the interleaving test redirects the real
 * standard error to a file and reads it back. The sink is shared by the whole process, so a test
 * that sets one must take it out again before the objects it refers to are gone.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace quorel::base {
namespace {

// Collects lines while it lives, then restores standard error.
class CapturedLines {
 public:
  // The sink holds this object's address, so the object must stay where it is for as long as the
  // sink is set.
  CapturedLines() {
    set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // Runs before the members are destroyed, so the sink is replaced while the mutex and the list
  // still exist.
  ~CapturedLines() { set_log_sink({}); }

  // Returns a copy made under the lock, which stays stable if more lines arrive.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string local_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

TEST(LogTest, LinesCarryTheLocalDateAndTime) {
  CapturedLines captured;
  // The second may change during the call, so the stamp may match the time before or after it.
  const auto before = std::chrono::system_clock::now();
  log_line("hello world");
  const auto after = std::chrono::system_clock::now();
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello world\n)")))
      << lines[0];
  const std::string stamp = lines[0].substr(0, 19);
  EXPECT_TRUE(stamp == local_stamp(before) || stamp == local_stamp(after)) << stamp;
}

TEST(LogTest, EveryLineEndsInExactlyOneLineFeed) {
  CapturedLines captured;
  log_line("");
  log_line("ends in a line feed\n");
  log_line("two\nlines");
  logf("uploaded local clipboard ({})", "text");
  logf("clipboard write error: {}", std::string("exit status 1"));
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 5U);
  // Each body starts after the 19 characters of date and time. A line feed already at the end is
  // not doubled, and one in the middle is kept.
  const std::string bodies[] = {" \n", " ends in a line feed\n", " two\nlines\n",
                                " uploaded local clipboard (text)\n",
                                " clipboard write error: exit status 1\n"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(bodies[i]);
    ASSERT_GT(lines[i].size(), 19U);
    EXPECT_EQ(lines[i].substr(19), bodies[i]);
  }
}

// Points standard error at a file while it lives.
class StderrToFile {
 public:
  // Keeps a duplicate of the old descriptor, because dup2 replaces what descriptor 2 refers to and
  // the destructor needs the old target to put it back.
  explicit StderrToFile(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(LogTest, ConcurrentLinesNeverInterleave) {
  quorel::testing::TempDir dir;
  const std::string path = dir.file("stderr");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  {
    StderrToFile redirect(path);
    // Declared after the redirect and so destroyed first: the threads are joined while standard
    // error still points at the file.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          // Spreads the lengths between 1 and 3000, for example 3700 % 3000 + 1 = 701 for i = 100,
          // so short and long writes meet.
          const std::size_t length = 1 + static_cast<std::size_t>(i * 37 % 3000);
          log_line(std::to_string(length) + ":" + std::string(length, static_cast<char>('a' + t)));
        }
      });
    }
  }
  std::ifstream in(path);
  // The back reference demands one repeated letter. As each thread has its own, a piece of another
  // thread's line breaks the match.
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (\d+):([a-z])\2*)");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line.substr(0, 80);
    // The length written in the line must equal the number of letters, which also catches lines
    // cut short.
    EXPECT_EQ(line.size() - static_cast<std::size_t>(match.position(2)), std::stoul(match[1].str()));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogTest, SwappingTheSinkWhileLoggingLosesNoLine) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  set_log_sink([&first](std::string_view) { ++first; });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < kLines; ++i) log_line("line");
      });
    }
    // Swaps while the threads log. A line may reach either counter, so only the sum, 4 * 500 =
    // 2000, is fixed.
    for (int swap = 0; swap < 200; ++swap) {
      set_log_sink([&second](std::string_view) { ++second; });
      set_log_sink([&first](std::string_view) { ++first; });
    }
  }
  // The threads have been joined by now, and the last sink refers to a local counter, so it is
  // removed before the test returns.
  set_log_sink({});
  EXPECT_EQ(first + second, kThreads * kLines);
}

}  // namespace
}  // namespace quorel::base
