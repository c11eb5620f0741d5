/*
 * Drives the clipboard watcher against a scripted clipboard whose reads block until the test lets
 * them complete. The watcher polls on a thread of its own and puts events into a queue; a test
 * allows a number of reads, waits until the following read has started, and only then looks at the
 * queue, because by that point the earlier reads have been dealt with. The interval floor, the
 * tick arithmetic, the content comparison and the publishing are checked directly, without a
 * watcher. Ending a watcher needs care about order: a blocked read has to be released before the
 * queue is dropped, since dropping it joins the polling thread.
 */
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
using quorel::testing::WaitUntil;

Content Text(std::string value) {
  Content content;
  content.kind = "text";
  content.text = std::move(value);
  return content;
}

Content Image(std::string kind, std::string mime) {
  Content content;
  content.kind = std::move(kind);
  content.data = base::Bytes("img");
  content.mime = std::move(mime);
  content.name = "x";
  return content;
}

Event EventOf(Content content) {
  Event made;
  made.content = std::move(content);
  return made;
}

// Answers reads from a script, one entry per read; the last entry repeats. Only as many reads
// complete as the test allows, so the test decides when the watcher moves on.
class ScriptedClipboard : public Clipboard {
 public:
  // No test reaches this many reads, so once it is the allowance, `completed_ < allowed_` holds
  // for good and no read blocks.
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // The script needs at least one entry, since Read takes front() unchecked. With `allowed` at 0
  // the very first read blocks until Allow is called.
  ScriptedClipboard(std::vector<base::Result<Content>> script, std::size_t allowed)
      : script_(script.begin(), script.end()), allowed_(allowed) {}

  base::Result<Content> Read(const base::Context&) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so Started() includes a read that is still blocked; CompleteReads
    // depends on that.
    ++started_;
    read_times_.push_back(base::Clock::now());
    // The wait does not look at the context. Cancelling the scope therefore leaves a blocked read
    // where it is, and only a higher allowance frees it.
    changed_.wait(lock, [&] { return completed_ < allowed_; });
    ++completed_;
    base::Result<Content> answer = script_.front();
    // The last entry stays in place: a script of "a", "b" answers "a", "b", "b", "b" and so on.
    if (script_.size() > 1) script_.pop_front();
    return answer;
  }
  base::Status Write(const base::Context&, const Content&) override { return {}; }

  std::size_t Started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Returns a copy, so a test can index the times while the polling thread goes on appending.
  std::vector<base::TimePoint> ReadTimes() const {
    std::lock_guard lock(mutex_);
    return read_times_;
  }
  // Lets reads complete until `total` have.
  void Allow(std::size_t total) {
    {
      // Changed under the mutex the waiting read uses; otherwise the notification could fall
      // between its check and its sleep and be lost.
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

base::Result<Content> Failure(std::string message) {
  return std::unexpected(base::Error(std::move(message)));
}

class WatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The polling thread may be blocked in Read, and resetting the queue joins it, so the read has
    // to be freed first. The pointer is null in tests that bring their own clipboard.
    if (clipboard_) clipboard_->Allow(ScriptedClipboard::kUnlimited);
    queue_.reset();
  }

  // Starts a watcher over `script` with a tick every few milliseconds; no read completes
  // before the test allows it.
  EventQueue& Watch(std::vector<base::Result<Content>> script) {
    clipboard_ = std::make_shared<ScriptedClipboard>(std::move(script), 0);
    queue_ = WatchEvery(scope_.GetContext(), 2ms, clipboard_);
    // The reference is good only while queue_ holds this queue; another call to Watch, as in a
    // loop, replaces it.
    return *queue_;
  }

  // Lets the first `reads` reads complete and waits until the watcher has published what they
  // gave, which it has once it starts the next read.
  void CompleteReads(std::size_t reads) {
    // `reads` is a total since the start, not an increment: CompleteReads(1) and then
    // CompleteReads(2) let one more read through.
    clipboard_->Allow(reads);
    // A fatal assertion in a helper returns from the helper only, so the calling test still goes
    // on after a timeout here.
    ASSERT_TRUE(WaitUntil([&] { return clipboard_->Started() > reads; })) << clipboard_->Started();
  }

  Event Take() {
    auto got = queue_->Receive(base::Context::Background(), base::Clock::now() + 10s);
    EXPECT_EQ(got.status, base::Received<Event>::Status::kValue);
    // When nothing was received, an empty event goes back, so the caller's checks fail in the
    // ordinary way instead of reading a missing value.
    return got.value.value_or(Event{});
  }

  base::CancelScope scope_{base::Context::Background()};
  std::shared_ptr<ScriptedClipboard> clipboard_;
  std::shared_ptr<EventQueue> queue_;
};

// The limit is one second although the replacement is two: 1s and 1500ms pass unchanged, while
// 999ms, zero and negative values become 2s.
TEST(PollIntervalTest, BelowOneSecondBecomesTwo) {
  const std::pair<base::Duration, base::Duration> cases[] = {
      {999ms, 2s}, {1s, 1s}, {250ms, 2s}, {0s, 2s}, {-1s, 2s}, {1500ms, 1500ms}, {5s, 5s},
  };
  for (const auto& [requested, used] : cases) {
    SCOPED_TRACE(requested.count());
    EXPECT_EQ(PollInterval(requested), used);
  }
}

// Ticks stay on the grid of t0 plus whole seconds, and the next is the first one strictly after
// the read ended. A read ending at 3500ms skips the ticks at 1, 2 and 3 seconds and goes on at
// 4000ms; one ending exactly at 4000ms waits for 5000ms.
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
    EXPECT_EQ(NextTick(t0, 1s, t0 + c.read_ended), t0 + c.want);
  }
}

TEST(SameContentTest, EveryFieldCounts) {
  const Content original{
      .kind = "image", .text = "", .data = base::Bytes("abc"), .mime = "image/png", .name = "a.png"};
  EXPECT_TRUE(SameContent(original, original));
  Content copy = original;
  // Built anew from a std::string, so equal bytes of a different origin have to compare equal, not
  // just a copied value.
  copy.data = base::Bytes(std::string("abc"));
  EXPECT_TRUE(SameContent(original, copy));

  const std::pair<const char*, void (*)(Content&)> changes[] = {
      {"kind", [](Content& c) { c.kind = "file"; }},
      {"text", [](Content& c) { c.text = "x"; }},
      {"mime", [](Content& c) { c.mime = "image/tiff"; }},
      {"name", [](Content& c) { c.name = "b.png"; }},
      {"data bytes", [](Content& c) { c.data = base::Bytes("abd"); }},
      {"data length", [](Content& c) { c.data = base::Bytes("abcd"); }},
      {"data empty", [](Content& c) { c.data = base::Bytes(); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    Content other = original;
    change(other);
    EXPECT_FALSE(SameContent(original, other));
    // The reverse order matters for lengths: a comparison that runs over one side only would find
    // "abc" equal to "abcd" in one direction.
    EXPECT_FALSE(SameContent(other, original));
  }
}

TEST(PublishTest, NewestEventReplacesUnreadOne) {
  // Room for one event, so the second publish meets a full queue and has to push out "first".
  EventQueue queue(1);
  Publish(queue, EventOf(Text("first")));
  Publish(queue, EventOf(Text("second")));
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.TryReceive()->content.text, "second");

  Publish(queue, EventOf(Text("third")));
  // Closing keeps what is queued: "third" can still be received, while the publish after it leaves
  // no trace.
  queue.Close();
  Publish(queue, EventOf(Text("after close")));
  EXPECT_EQ(queue.TryReceive()->content.text, "third");
  EXPECT_FALSE(queue.TryReceive());
}

// The first read is reported even if it gives an empty text, and `changed` is false because there
// is nothing earlier to differ from.
TEST_F(WatcherTest, InitialEventEvenForEmptyText) {
  Watch({Text("")});
  CompleteReads(1);
  const Event initial = Take();
  EXPECT_FALSE(initial.changed);
  EXPECT_FALSE(initial.err);
  EXPECT_EQ(initial.content, Text(""));
}

TEST_F(WatcherTest, SameContentGivesNoFurtherEvents) {
  EventQueue& queue = Watch({Text("steady")});
  CompleteReads(1);
  EXPECT_EQ(Take().content, Text("steady"));
  // Reads 2 to 6 repeat "steady". Once the seventh has started, an event from one of them would be
  // in the queue.
  CompleteReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, ChangeIsPublishedOnce) {
  EventQueue& queue = Watch({Text("a"), Text("a"), Text("b")});
  CompleteReads(1);
  EXPECT_EQ(Take().content, Text("a"));
  CompleteReads(2);
  EXPECT_EQ(queue.size(), 0u);
  CompleteReads(3);
  const Event change = Take();
  EXPECT_TRUE(change.changed);
  EXPECT_FALSE(change.err);
  EXPECT_EQ(change.content, Text("b"));
  // Reads 4 to 6 give "b" again and must be compared with the "b" just published, not with the
  // first "a".
  CompleteReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

// A failed first read leaves no content to compare with, so the next success is a change even when
// it is an empty text.
TEST_F(WatcherTest, FailedFirstReadThenAnySuccessIsAChange) {
  EventQueue& queue = Watch({Failure("no pbpaste"), Text("")});
  CompleteReads(1);
  const Event initial = Take();
  EXPECT_FALSE(initial.changed);
  ASSERT_TRUE(initial.err);
  EXPECT_EQ(initial.err->Message(), "no pbpaste");
  EXPECT_EQ(initial.content, Content{});

  CompleteReads(2);
  const Event change = Take();
  EXPECT_TRUE(change.changed);
  EXPECT_FALSE(change.err);
  EXPECT_EQ(change.content, Text(""));
  CompleteReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, EveryFailedReadIsReportedAndNoneIsAChange) {
  EventQueue& queue = Watch({Text("a"), Failure("one"), Failure("two"), Text("a")});
  CompleteReads(1);
  EXPECT_EQ(Take().content, Text("a"));
  for (const char* message : {"one", "two"}) {
    // In the first round Started() is 2, with the second read blocked, so exactly that read is let
    // through; the next round does the same with the third.
    CompleteReads(clipboard_->Started());
    const Event failed = Take();
    EXPECT_FALSE(failed.changed);
    ASSERT_TRUE(failed.err);
    EXPECT_EQ(failed.err->Message(), message);
    EXPECT_EQ(failed.content, Content{});
  }
  // A failure leaves the remembered content alone, so the "a" of the fourth and later reads is
  // still the old one and gives no event.
  CompleteReads(8);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, UnreadChangeIsReplacedByFailureAndNotRepeated) {
  EventQueue& queue = Watch({Text("a"), Text("b"), Failure("gone"), Text("b")});
  // Nothing is taken during these reads: "b" replaces "a", and the failure then replaces "b".
  CompleteReads(3);
  ASSERT_EQ(queue.size(), 1u);
  const Event newest = Take();
  ASSERT_TRUE(newest.err);
  EXPECT_EQ(newest.err->Message(), "gone");
  // The watcher remembers "b" as published although the test never received it, so reading it
  // again gives no event.
  CompleteReads(6);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WatcherTest, KindOrMediaTypeAloneIsAChange) {
  const Content png = Image("image", "image/png");
  const Content as_file = Image("file", "image/png");
  const Content as_tiff = Image("file", "image/tiff");
  Watch({png, as_file, as_tiff});
  for (std::size_t reads = 1; const Content& want : {png, as_file, as_tiff}) {
    CompleteReads(reads++);
    const Event got = Take();
    EXPECT_EQ(got.content, want);
    // `reads` was incremented above and is 2 after the first read, so only the initial event is
    // expected to be unchanged.
    EXPECT_EQ(got.changed, reads > 2);
  }
}

TEST_F(WatcherTest, EndOfContextClosesQueue) {
  EventQueue& queue = Watch({Text("a")});
  CompleteReads(3);
  // The fourth read is blocked, and the end of the context would not free it, so the allowance has
  // to be raised for the queue to close.
  clipboard_->Allow(ScriptedClipboard::kUnlimited);
  scope_.Cancel();
  ASSERT_TRUE(WaitUntil([&] { return queue.Closed(); }));
  // Taken once the queue is closed. From then on no further read may start, which the last line
  // checks against this count.
  const std::size_t reads = clipboard_->Started();
  std::size_t drained = 0;
  while (queue.TryReceive()) ++drained;
  EXPECT_LE(drained, 1u);
  // A closed and drained queue has to answer kClosed rather than run into the deadline.
  auto after = queue.Receive(base::Context::Background(), base::Clock::now() + 10s);
  EXPECT_EQ(after.status, base::Received<Event>::Status::kClosed);
  EXPECT_EQ(clipboard_->Started(), reads);
}

TEST_F(WatcherTest, ReadUnderWayFinishesAndIsPublished) {
  EventQueue& queue = Watch({Text("a"), Text("b")});
  CompleteReads(1);
  EXPECT_EQ(Take().content, Text("a"));
  // The second read is blocked here. Cancelling before letting it complete makes "b" arrive after
  // the end of the context; it is still published, and no third read follows.
  scope_.Cancel();
  clipboard_->Allow(2);
  ASSERT_TRUE(WaitUntil([&] { return queue.Closed(); }));
  const auto last = queue.TryReceive();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->content, Text("b"));
  EXPECT_TRUE(last->changed);
  EXPECT_FALSE(queue.TryReceive());
  EXPECT_EQ(clipboard_->Started(), 2u);
}

// The end of the context stops the tools of a read under way; that failure is no clipboard
// failure and is not reported.
TEST_F(WatcherTest, ReadCutShortByTheEndIsNotPublished) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first read" : "later read");
    // The round before has cancelled its scope, and the watcher of this round needs a context that
    // is still running.
    scope_ = base::CancelScope(base::Context::Background());
    std::vector<base::Result<Content>> script{base::Fail(base::Error::Cancelled())};
    if (!first) script.insert(script.begin(), Text("a"));
    EventQueue& queue = Watch(script);
    if (!first) {
      CompleteReads(1);
      EXPECT_EQ(Take().content, Text("a"));
    }
    // The read that is going to fail must be under way before the cancel, so that its failure
    // arrives after the context has ended.
    ASSERT_TRUE(WaitUntil([&] { return clipboard_->Started() == (first ? 1u : 2u); }));
    scope_.Cancel();
    clipboard_->Allow(ScriptedClipboard::kUnlimited);
    ASSERT_TRUE(WaitUntil([&] { return queue.Closed(); }));
    EXPECT_FALSE(queue.TryReceive());
  }
}

TEST_F(WatcherTest, DroppingTheQueueStopsThePolling) {
  Watch({Text("a")});
  CompleteReads(2);
  // Releases the third read; the reset below joins the polling thread and could not return while
  // that read is blocked.
  clipboard_->Allow(ScriptedClipboard::kUnlimited);
  queue_.reset();
  // The polling thread has been joined and has let go of the clipboard.
  EXPECT_EQ(clipboard_.use_count(), 1);
  // Dropping the queue alone ended the polling; the context it was started with goes on.
  EXPECT_FALSE(scope_.GetContext().Done());
}

// The context is over before the watcher exists. One read is still made and published, then the
// queue closes without a second.
TEST_F(WatcherTest, EndedContextStillGivesInitialEvent) {
  scope_.Cancel();
  EventQueue& queue = Watch({Text("a")});
  clipboard_->Allow(ScriptedClipboard::kUnlimited);
  ASSERT_TRUE(WaitUntil([&] { return queue.Closed(); }));
  const auto initial = queue.TryReceive();
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->content, Text("a"));
  EXPECT_EQ(clipboard_->Started(), 1u);
}

// Announces a change for each notice the test sends; ends with the watcher's context.
class ScriptedNotifier final : public ChangeNotifier {
 public:
  explicit ScriptedNotifier(std::shared_ptr<base::Channel<bool>> notices) : notices_(std::move(notices)) {}
  bool AwaitChange(const base::Context& ctx) override {
    // Only the arrival of a notice counts, not its value. Another outcome, such as the end of the
    // context, gives false.
    return notices_->Receive(ctx).status == base::Received<bool>::Status::kValue;
  }

 private:
  std::shared_ptr<base::Channel<bool>> notices_;
};

// A scripted clipboard that announces its changes; it records the interval its notifier is made for.
class NotifyingClipboard final : public ScriptedClipboard {
 public:
  using ScriptedClipboard::ScriptedClipboard;
  std::unique_ptr<ChangeNotifier> ChangeNotices(base::Duration interval) override {
    std::lock_guard lock(intervals_mutex_);
    intervals_.push_back(interval);
    // The notifier shares the channel with this clipboard, so Notify reaches it after the watcher
    // has taken it over.
    return std::make_unique<ScriptedNotifier>(notices_);
  }
  // The channel is made for eight waiting notices; when a notice does not fit, the test fails
  // instead of blocking.
  void Notify() { ASSERT_TRUE(notices_->TrySend(true)); }
  std::vector<base::Duration> Intervals() const {
    std::lock_guard lock(intervals_mutex_);
    return intervals_;
  }

 private:
  mutable std::mutex intervals_mutex_;
  std::vector<base::Duration> intervals_;
  std::shared_ptr<base::Channel<bool>> notices_ = std::make_shared<base::Channel<bool>>(8);
};

// A clipboard with change notices is read at start and after each notice, never on the ticks.
TEST_F(WatcherTest, NotifiedClipboardIsReadOnlyAfterANotice) {
  auto notifying = std::make_shared<NotifyingClipboard>(
      std::vector<base::Result<Content>>{Text("a"), Text("a"), Text("b")}, ScriptedClipboard::kUnlimited);
  queue_ = WatchEvery(scope_.GetContext(), 2ms, notifying);
  EXPECT_EQ(Take().content, Text("a"));
  // At 2ms a tick, 200ms would hold about a hundred ticks, so a watcher that still polled would be
  // caught.
  EXPECT_FALSE(WaitUntil([&] { return notifying->Started() > 1; }, 200ms)) << "read without a notice";

  notifying->Notify();
  // Waiting for this read keeps the two notices apart. It gives "a" again and so no event, which
  // is why the next event taken is "b".
  ASSERT_TRUE(WaitUntil([&] { return notifying->Started() == 2; }));
  notifying->Notify();
  const Event change = Take();
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(change.content, Text("b"));
  EXPECT_EQ(notifying->Started(), 3u);
  EXPECT_EQ(notifying->Intervals(), std::vector<base::Duration>{2ms});

  // The end of the context also ends the wait for a notice; that must not be taken for a change,
  // so the count stays at three.
  scope_.Cancel();
  ASSERT_TRUE(WaitUntil([&] { return queue_->Closed(); }));
  EXPECT_EQ(notifying->Started(), 3u);
}

// The floor in real time: one second is kept, anything below becomes two. A tick never comes
// early, so only lower bounds are checked.
TEST_F(WatcherTest, WatchPollsAtTheFlooredInterval) {
  const std::vector<base::Result<Content>> script{Text("a")};
  auto fast_clipboard = std::make_shared<ScriptedClipboard>(script, ScriptedClipboard::kUnlimited);
  auto slow_clipboard = std::make_shared<ScriptedClipboard>(script, ScriptedClipboard::kUnlimited);
  // Qualified because the fixture's own Watch would otherwise hide the function.
  auto fast = clipboard::Watch(scope_.GetContext(), 1s, fast_clipboard);
  auto slow = clipboard::Watch(scope_.GetContext(), 999ms, slow_clipboard);
  ASSERT_TRUE(WaitUntil([&] { return fast_clipboard->Started() >= 2 && slow_clipboard->Started() >= 2; }));
  // Each read records its time under the same lock that counts it, so two started reads mean that
  // indexes 0 and 1 exist.
  const auto fast_times = fast_clipboard->ReadTimes();
  const auto slow_times = slow_clipboard->ReadTimes();
  EXPECT_GE(fast_times[1] - fast_times[0], 1s);
  EXPECT_GE(slow_times[1] - slow_times[0], 2s);
}

}  // namespace
}  // namespace quorel::clipboard
