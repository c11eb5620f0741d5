#include "clipboard/watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using namespace std::chrono_literals;
using quorel::testing::wait_until;

Content text(std::string value) {
  Content content;
  content.Kind = "text";
  content.Text = std::move(value);
  return content;
}

Content image(std::string kind, std::string mime) {
  Content content;
  content.Kind = std::move(kind);
  content.Data = base::Bytes("img");
  content.MIME = std::move(mime);
  content.Name = "x";
  return content;
}

Event event(Content content) {
  Event made;
  made.Content = std::move(content);
  return made;
}

// Answers reads from a script, one entry per read; the last entry repeats. Only as many reads
// complete as the test allows, so the test decides when the watcher moves on.
class ScriptedClipboard : public Clipboard {
 public:
  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

  ScriptedClipboard(std::vector<base::Result<Content>> script, std::size_t allowed)
      : script_(script.begin(), script.end()), allowed_(allowed) {}

  base::Result<Content> Read(const base::Context&) override {
    std::unique_lock lock(mutex_);
    ++started_;
    read_times_.push_back(base::Clock::now());
    changed_.wait(lock, [&] { return completed_ < allowed_; });
    ++completed_;
    base::Result<Content> answer = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return answer;
  }
  base::Status Write(const base::Context&, const Content&) override { return {}; }

  std::size_t started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<base::TimePoint> readTimes() const {
    std::lock_guard lock(mutex_);
    return read_times_;
  }
  // Lets reads complete until `total` have.
  void allow(std::size_t total) {
    {
      std::lock_guard lock(mutex_);
      allowed_ = total;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<base::Result<Content>> script_;
  std::vector<base::TimePoint> read_times_;
  std::size_t started_ = 0;
  std::size_t completed_ = 0;
  std::size_t allowed_;
};

base::Result<Content> failure(std::string message) {
  return std::unexpected(base::Error(std::move(message)));
}

class WatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (clipboard_) clipboard_->allow(ScriptedClipboard::unlimited);
    queue_.reset();
  }

  // Starts a watcher over `script` with a tick every few milliseconds; no read completes
  // before the test allows it.
  EventQueue& watch(std::vector<base::Result<Content>> script) {
    clipboard_ = std::make_shared<ScriptedClipboard>(std::move(script), 0);
    queue_ = watchEvery(scope_.context(), 2ms, clipboard_);
    return *queue_;
  }

  // Lets the first `reads` reads complete and waits until the watcher has published what they
  // gave, which it has once it starts the next read.
  void completeReads(std::size_t reads) {
    clipboard_->allow(reads);
    ASSERT_TRUE(wait_until([&] { return clipboard_->started() > reads; })) << clipboard_->started();
  }

  Event take() {
    auto got = queue_->receive(base::Context::background(), base::Clock::now() + 10s);
    EXPECT_EQ(got.status, base::Received<Event>::Status::value);
    return got.value.value_or(Event{});
  }

  base::CancelScope scope_{base::Context::background()};
  std::shared_ptr<ScriptedClipboard> clipboard_;
  std::shared_ptr<EventQueue> queue_;
};

TEST(PollIntervalTest, BelowOneSecondBecomesTwo) {
  const std::pair<base::Duration, base::Duration> cases[] = {
      {999ms, 2s}, {1s, 1s}, {250ms, 2s}, {0s, 2s}, {-1s, 2s}, {1500ms, 1500ms}, {5s, 5s},
  };
  for (const auto& [requested, used] : cases) {
    SCOPED_TRACE(requested.count());
    EXPECT_EQ(pollInterval(requested), used);
  }
}

TEST(NextTickTest, DropsTicksThatFellDueDuringARead) {
  const base::TimePoint t0{};
  struct Case {
    base::Duration read_ended;
    base::Duration want;
  };
  const Case cases[] = {
      {0ms, 1000ms},    {300ms, 1000ms},  {999ms, 1000ms},  {1000ms, 2000ms},
      {1001ms, 2000ms}, {3500ms, 4000ms}, {4000ms, 5000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_ended.count());
    EXPECT_EQ(nextTick(t0, 1s, t0 + c.read_ended), t0 + c.want);
  }
}

TEST(SameContentTest, EveryFieldCounts) {
  const Content original{
      .Kind = "image", .Text = "", .Data = base::Bytes("abc"), .MIME = "image/png", .Name = "a.png"};
  EXPECT_TRUE(sameContent(original, original));
  Content copy = original;
  copy.Data = base::Bytes(std::string("abc"));
  EXPECT_TRUE(sameContent(original, copy));

  const std::pair<const char*, void (*)(Content&)> changes[] = {
      {"kind", [](Content& c) { c.Kind = "file"; }},
      {"text", [](Content& c) { c.Text = "x"; }},
      {"mime", [](Content& c) { c.MIME = "image/tiff"; }},
      {"name", [](Content& c) { c.Name = "b.png"; }},
      {"data bytes", [](Content& c) { c.Data = base::Bytes("abd"); }},
      {"data length", [](Content& c) { c.Data = base::Bytes("abcd"); }},
      {"data empty", [](Content& c) { c.Data = base::Bytes(); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    Content other = original;
    change(other);
    EXPECT_FALSE(sameContent(original, other));
    EXPECT_FALSE(sameContent(other, original));
  }
}

TEST(PublishTest, NewestEventReplacesUnreadOne) {
  EventQueue queue(1);
  publish(queue, event(text("first")));
  publish(queue, event(text("second")));
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.try_receive()->Content.Text, "second");

  publish(queue, event(text("third")));
  queue.close();
  publish(queue, event(text("after close")));
  EXPECT_EQ(queue.try_receive()->Content.Text, "third");
  EXPECT_FALSE(queue.try_receive());
}

TEST_F(WatcherTest, InitialEventEvenForEmptyText) {
  watch({text("")});
  completeReads(1);
  const Event initial = take();
  EXPECT_FALSE(initial.Changed);
  EXPECT_FALSE(initial.Err);
  EXPECT_EQ(initial.Content, text(""));
}

TEST_F(WatcherTest, SameContentGivesNoFurtherEvents) {
  EventQueue& queue = watch({text("steady")});
  completeReads(1);
  EXPECT_EQ(take().Content, text("steady"));
  completeReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, ChangeIsPublishedOnce) {
  EventQueue& queue = watch({text("a"), text("a"), text("b")});
  completeReads(1);
  EXPECT_EQ(take().Content, text("a"));
  completeReads(2);
  EXPECT_EQ(queue.size(), 0u);
  completeReads(3);
  const Event change = take();
  EXPECT_TRUE(change.Changed);
  EXPECT_FALSE(change.Err);
  EXPECT_EQ(change.Content, text("b"));
  completeReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, FailedFirstReadThenAnySuccessIsAChange) {
  EventQueue& queue = watch({failure("no pbpaste"), text("")});
  completeReads(1);
  const Event initial = take();
  EXPECT_FALSE(initial.Changed);
  ASSERT_TRUE(initial.Err);
  EXPECT_EQ(initial.Err->message(), "no pbpaste");
  EXPECT_EQ(initial.Content, Content{});

  completeReads(2);
  const Event change = take();
  EXPECT_TRUE(change.Changed);
  EXPECT_FALSE(change.Err);
  EXPECT_EQ(change.Content, text(""));
  completeReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, EveryFailedReadIsReportedAndNoneIsAChange) {
  EventQueue& queue = watch({text("a"), failure("one"), failure("two"), text("a")});
  completeReads(1);
  EXPECT_EQ(take().Content, text("a"));
  for (const char* message : {"one", "two"}) {
    completeReads(clipboard_->started());
    const Event failed = take();
    EXPECT_FALSE(failed.Changed);
    ASSERT_TRUE(failed.Err);
    EXPECT_EQ(failed.Err->message(), message);
    EXPECT_EQ(failed.Content, Content{});
  }
  completeReads(8);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, UnreadChangeIsReplacedByFailureAndNotRepeated) {
  EventQueue& queue = watch({text("a"), text("b"), failure("gone"), text("b")});
  completeReads(3);
  ASSERT_EQ(queue.size(), 1u);
  const Event newest = take();
  ASSERT_TRUE(newest.Err);
  EXPECT_EQ(newest.Err->message(), "gone");
  completeReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, KindOrMediaTypeAloneIsAChange) {
  const Content png = image("image", "image/png");
  const Content as_file = image("file", "image/png");
  const Content as_tiff = image("file", "image/tiff");
  watch({png, as_file, as_tiff});
  for (std::size_t reads = 1; const Content& want : {png, as_file, as_tiff}) {
    completeReads(reads++);
    const Event got = take();
    EXPECT_EQ(got.Content, want);
    EXPECT_EQ(got.Changed, reads > 2);
  }
}

TEST_F(WatcherTest, EndOfContextClosesQueue) {
  EventQueue& queue = watch({text("a")});
  completeReads(3);
  clipboard_->allow(ScriptedClipboard::unlimited);
  scope_.cancel();
  ASSERT_TRUE(wait_until([&] { return queue.closed(); }));
  const std::size_t reads = clipboard_->started();
  std::size_t drained = 0;
  while (queue.try_receive()) ++drained;
  EXPECT_LE(drained, 1u);
  auto after = queue.receive(base::Context::background(), base::Clock::now() + 10s);
  EXPECT_EQ(after.status, base::Received<Event>::Status::closed);
  EXPECT_EQ(clipboard_->started(), reads);
}

TEST_F(WatcherTest, ReadUnderWayFinishesAndIsPublished) {
  EventQueue& queue = watch({text("a"), text("b")});
  completeReads(1);
  EXPECT_EQ(take().Content, text("a"));
  scope_.cancel();
  clipboard_->allow(2);
  ASSERT_TRUE(wait_until([&] { return queue.closed(); }));
  const auto last = queue.try_receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Content, text("b"));
  EXPECT_TRUE(last->Changed);
  EXPECT_FALSE(queue.try_receive());
  EXPECT_EQ(clipboard_->started(), 2u);
}

// The end of the context stops the tools of a read under way; that failure is no clipboard
// failure and is not reported.
TEST_F(WatcherTest, ReadCutShortByTheEndIsNotPublished) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first read" : "later read");
    scope_ = base::CancelScope(base::Context::background());
    std::vector<base::Result<Content>> script{base::fail(base::Error::cancelled())};
    if (!first) script.insert(script.begin(), text("a"));
    EventQueue& queue = watch(script);
    if (!first) {
      completeReads(1);
      EXPECT_EQ(take().Content, text("a"));
    }
    ASSERT_TRUE(wait_until([&] { return clipboard_->started() == (first ? 1u : 2u); }));
    scope_.cancel();
    clipboard_->allow(ScriptedClipboard::unlimited);
    ASSERT_TRUE(wait_until([&] { return queue.closed(); }));
    EXPECT_FALSE(queue.try_receive());
  }
}

TEST_F(WatcherTest, DroppingTheQueueStopsThePolling) {
  watch({text("a")});
  completeReads(2);
  clipboard_->allow(ScriptedClipboard::unlimited);
  queue_.reset();
  // The polling thread has been joined and has let go of the clipboard.
  EXPECT_EQ(clipboard_.use_count(), 1);
  EXPECT_FALSE(scope_.context().done());
}

TEST_F(WatcherTest, EndedContextStillGivesInitialEvent) {
  scope_.cancel();
  EventQueue& queue = watch({text("a")});
  clipboard_->allow(ScriptedClipboard::unlimited);
  ASSERT_TRUE(wait_until([&] { return queue.closed(); }));
  const auto initial = queue.try_receive();
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->Content, text("a"));
  EXPECT_EQ(clipboard_->started(), 1u);
}

// The floor in real time: one second is kept, anything below becomes two. A tick never comes
// early, so only lower bounds are checked.
TEST_F(WatcherTest, WatchPollsAtTheFlooredInterval) {
  const std::vector<base::Result<Content>> script{text("a")};
  auto fast_clipboard = std::make_shared<ScriptedClipboard>(script, ScriptedClipboard::unlimited);
  auto slow_clipboard = std::make_shared<ScriptedClipboard>(script, ScriptedClipboard::unlimited);
  auto fast = Watch(scope_.context(), 1s, fast_clipboard);
  auto slow = Watch(scope_.context(), 999ms, slow_clipboard);
  ASSERT_TRUE(wait_until([&] { return fast_clipboard->started() >= 2 && slow_clipboard->started() >= 2; }));
  const auto fast_times = fast_clipboard->readTimes();
  const auto slow_times = slow_clipboard->readTimes();
  EXPECT_GE(fast_times[1] - fast_times[0], 1s);
  EXPECT_GE(slow_times[1] - slow_times[0], 2s);
}

}  // namespace
}  // namespace quorel::clipboard
