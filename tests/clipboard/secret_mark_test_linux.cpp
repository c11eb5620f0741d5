// Password managers' secret mark on a real X11 clipboard: an owner (x11_selection_owner_linux)
// offers the item's forms and the mark together, and the clipboard is read with the real xclip.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/linux_clipboard.h"
#include "support/display.h"
#include "support/selection_owner_linux.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// The real tools, with the targets each run read.
class RecordingRunner {
 public:
  base::ToolRunner Runner() {
    return [this, real = base::DefaultToolRunner()](const base::Context& ctx, base::ProcessSpec command) {
      {
        std::lock_guard lock(mutex_);
        if (const auto t = std::ranges::find(command.args, "-t");
            t != command.args.end() && t + 1 != command.args.end())
          targets_.push_back(*(t + 1));
      }
      return real(ctx, std::move(command));
    };
  }
  [[nodiscard]] std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

class SecretMarkTest : public ::testing::Test {
 protected:
  TempDir dir_;
  testing::Xvfb xvfb_;
};

TEST_F(SecretMarkTest, MarkedItemsAreNeverRead) {
  const std::string png = "\x89PNG\r\n\x1a\nnot really";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> forms;
    Content want;
    std::vector<std::string> read;  // the targets read, TARGETS aside
  };
  const Case cases[] = {
      {"marked text",
       {{"UTF8_STRING", "hunter2"}, {"STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
       SecretItem(),
       {"x-kde-passwordManagerHint"}},
      {"marked image",
       {{"image/png", png}, {"UTF8_STRING", "a picture"}, {"x-kde-passwordManagerHint", "secret"}},
       SecretItem(),
       {"x-kde-passwordManagerHint"}},
      {"mark with a line feed, the other spelling",
       {{"UTF8_STRING", "hunter2"}, {"text/x-kde-passwordManagerHint", "secret\n"}},
       SecretItem(),
       {"text/x-kde-passwordManagerHint"}},
      {"another value is no mark",
       {{"UTF8_STRING", "plain"}, {"STRING", "plain"}, {"x-kde-passwordManagerHint", "no"}},
       Content{.kind = "text", .text = "plain", .data = {}, .mime = "", .name = ""},
       {"x-kde-passwordManagerHint", "UTF8_STRING"}},
      {"the mark alone",
       {{"x-kde-passwordManagerHint", "secret"}},
       SecretItem(),
       {"x-kde-passwordManagerHint"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildProcess owner = testing::OwnClipboard(xvfb_.Display(), c.forms, dir_);
    RecordingRunner runner;
    X11Clipboard clipboard(runner.Runner(), xvfb_.Display(), base::Environment{});
    const auto read = clipboard.Read(base::Context::Background());
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, c.want);
    auto targets = runner.Targets();
    std::erase(targets, "TARGETS");
    std::erase(targets, "TIMESTAMP");
    EXPECT_EQ(targets, c.read);
  }
}

// The application copies again between the mark check and the data, an item of the same forms
// that is marked this time: its password is never read as the item the check found unmarked.
TEST_F(SecretMarkTest, CopyBetweenTheCheckAndTheDataIsCheckedAgain) {
  const testing::NextCopy password{
      .after_target = "x-kde-passwordManagerHint",
      .forms = {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
  };
  const ChildProcess owner = testing::OwnClipboard(
      xvfb_.Display(), {{"UTF8_STRING", "me@example.org"}, {"x-kde-passwordManagerHint", "username"}}, dir_,
      password);
  RecordingRunner runner;
  X11Clipboard clipboard(runner.Runner(), xvfb_.Display(), base::Environment{});
  const auto read = clipboard.Read(base::Context::Background());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, SecretItem());
}

}  // namespace
}  // namespace quorel::clipboard
