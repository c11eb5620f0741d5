#include "base/core/repeated_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace quorel::base {
namespace {

using Messages = std::vector<std::string>;

TEST(RepeatedFailuresTest, TwentyIdenticalFailuresGiveTwoLines) {
  quorel::testing::LogCapture captured;
  RepeatedFailures failures;
  for (int i = 0; i < 20; ++i) failures.Report("agent stopped: no clipboard available");
  EXPECT_EQ(captured.Messages(), Messages{"agent stopped: no clipboard available"});
  failures.Clear();
  EXPECT_EQ(captured.Messages(), (Messages{"agent stopped: no clipboard available",
                                           "agent stopped: no clipboard available (repeated 19 times)"}));
}

TEST(RepeatedFailuresTest, RunsEndWhenTheFailureChangesOrClears) {
  struct Case {
    const char* name;
    std::vector<std::string> reports;  // "" clears
    Messages logged;
  };
  const Case cases[] = {
      {"a single failure says nothing more", {"a", ""}, {"a"}},
      {"one repeat", {"a", "a", ""}, {"a", "a (repeated 1 time)"}},
      {"another failure", {"a", "a", "a", "b", ""}, {"a", "a (repeated 2 times)", "b"}},
      {"the same failure after a clear is new", {"a", "", "a", "a", ""}, {"a", "a", "a (repeated 1 time)"}},
      {"a clear without a failure", {"", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorel::testing::LogCapture captured;
    RepeatedFailures failures;
    for (const std::string& report : c.reports) {
      if (report.empty()) {
        failures.Clear();
      } else {
        failures.Report(report);
      }
    }
    EXPECT_EQ(captured.Messages(), c.logged);
  }
}

// A line whose detail changes is a new line; the run of its repeats ends with the object.
TEST(RepeatedFailuresTest, ChangingDetailsAreLoggedAndTheEndClearsTheRun) {
  quorel::testing::LogCapture captured;
  {
    RepeatedFailures failures;
    for (const char* delay : {"1s", "2s", "4s", "8s", "16s", "16s", "16s"})
      failures.Report(std::string("connection error: refused; retrying in ") + delay);
  }
  EXPECT_EQ(
      captured.Messages(),
      (Messages{"connection error: refused; retrying in 1s", "connection error: refused; retrying in 2s",
                "connection error: refused; retrying in 4s", "connection error: refused; retrying in 8s",
                "connection error: refused; retrying in 16s",
                "connection error: refused; retrying in 16s (repeated 2 times)"}));
}

}  // namespace
}  // namespace quorel::base
