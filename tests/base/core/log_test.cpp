#include "base/core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include "base/core/descriptors.h"
#include "base/core/joining_thread.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace quorel::base {
namespace {

// True when `line` starts with "YYYY/MM/DD HH:MM:SS ".
bool Stamped(std::string_view line) {
  constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

std::string LocalStamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

TEST(LogTest, LinesCarryTheLocalDateAndTime) {
  quorel::testing::LogCapture captured;
  const auto before = std::chrono::system_clock::now();
  LogLine("hello world");
  const auto after = std::chrono::system_clock::now();
  const auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(Stamped(lines[0])) << lines[0];
  EXPECT_EQ(lines[0].substr(19), " hello world\n");
  const std::string stamp = lines[0].substr(0, 19);
  EXPECT_TRUE(stamp == LocalStamp(before) || stamp == LocalStamp(after)) << stamp;
}

TEST(LogTest, EveryLineEndsInExactlyOneLineFeed) {
  quorel::testing::LogCapture captured;
  LogLine("");
  LogLine("ends in a line feed\n");
  LogLine("two\nlines");
  Logf("uploaded local clipboard ({})", "text");
  Logf("clipboard write error: {}", std::string("exit status 1"));
  const auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 5U);
  const std::string bodies[] = {" \n", " ends in a line feed\n", " two\nlines\n",
                                " uploaded local clipboard (text)\n",
                                " clipboard write error: exit status 1\n"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(bodies[i]);
    ASSERT_GT(lines[i].size(), 19U);
    EXPECT_EQ(lines[i].substr(19), bodies[i]);
  }
}

// Points standard error at a pipe while it lives; a reader takes what arrives in small pieces,
// so writers often find the pipe full.
class StderrToPipe {
 public:
  StderrToPipe() : saved_(::dup(STDERR_FILENO)) {
    int fds[2];
    EXPECT_TRUE(MakePipe(fds));
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    reader_ = JoiningThread([this, fd = fds[0]] {
      char buffer[1024];
      ssize_t got;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        received_.append(buffer, static_cast<std::size_t>(got));
      ::close(fd);
    });
  }

  // Restores standard error and returns everything written meanwhile.
  std::string Finish() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    reader_.Join();
    return received_;
  }

 private:
  int saved_;
  std::string received_;
  JoiningThread reader_;
};

TEST(LogTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  StderrToPipe redirect;
  {
    std::latch start(kThreads);
    std::vector<JoiningThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &start] {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i) {
          // Longer than PIPE_BUF, which a pipe alone would not keep in one piece.
          const std::size_t length = 1 + static_cast<std::size_t>(i * 997 % 20000);
          LogLine(std::to_string(length) + ":" + std::string(length, static_cast<char>('a' + t)));
        }
      });
    }
  }
  std::istringstream in(redirect.Finish());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // "<stamp> <length>:<length times one letter>"
    ASSERT_TRUE(Stamped(line)) << line.substr(0, 80);
    const std::string_view body = std::string_view(line).substr(20);
    const std::size_t colon = body.find(':');
    ASSERT_NE(colon, std::string_view::npos) << line.substr(0, 80);
    const std::string_view letters = body.substr(colon + 1);
    EXPECT_EQ(std::to_string(letters.size()), body.substr(0, colon));
    ASSERT_FALSE(letters.empty());
    EXPECT_EQ(letters.find_first_not_of(letters.front()), std::string_view::npos) << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogTest, SwappingTheSinkWhileLoggingLosesNoLine) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  SetLogSink([&first](std::string_view) { ++first; });
  {
    std::vector<JoiningThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < kLines; ++i) LogLine("line");
      });
    }
    for (int swap = 0; swap < 200; ++swap) {
      SetLogSink([&second](std::string_view) { ++second; });
      SetLogSink([&first](std::string_view) { ++first; });
    }
  }
  SetLogSink({});
  EXPECT_EQ(first + second, kThreads * kLines);
}

}  // namespace
}  // namespace quorel::base
