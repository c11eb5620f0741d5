// The pasteboard's change notices over a scripted change count, on their own and feeding a watch
// of the macOS clipboard over the shim tools.
#include "clipboard/pasteboard_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/core/fs.h"
#include "base/core/joining_thread.h"
#include "clipboard/mac_clipboard.h"
#include "clipboard/watcher.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

constexpr base::Duration kLong = std::chrono::hours(1);

// A change count the test moves, loses and brings back.
class ScriptedCount {
 public:
  ChangeCountSource Source() {
    return [this]() -> std::optional<std::int64_t> {
      if (lost_) return std::nullopt;
      return count_.load();
    };
  }
  void Move() { ++count_; }
  void Lose(bool lost) { lost_ = lost; }

 private:
  std::atomic<std::int64_t> count_ = 7;
  std::atomic<bool> lost_ = false;
};

// Runs AwaitChange in a loop on a thread of its own, as the watcher does, and records when each
// wake came; after each wake it reports the read as finding `found_nothing`.
class Waker {
 public:
  explicit Waker(std::unique_ptr<ChangeNotifier> notifier) : notifier_(std::move(notifier)) {
    thread_ = base::JoiningThread([this] {
      while (notifier_->AwaitChange(scope_.GetContext())) {
        {
          std::lock_guard lock(mutex_);
          wakes_.push_back(base::Clock::now());
        }
        notifier_->ReadDone(found_nothing_);
      }
      ended_ = true;
    });
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() { scope_.Cancel(); }

  void FoundNothing(bool value) { found_nothing_ = value; }
  void Cancel() const { scope_.Cancel(); }
  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] std::vector<base::TimePoint> Wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
  }
  [[nodiscard]] std::size_t Count() const { return Wakes().size(); }
  bool WaitForWakes(std::size_t count, std::chrono::milliseconds limit = 10s) const {
    return WaitUntil([&] { return Count() >= count; }, limit);
  }

 private:
  std::unique_ptr<ChangeNotifier> notifier_;
  base::CancelScope scope_{base::Context::Background()};
  mutable std::mutex mutex_;
  std::vector<base::TimePoint> wakes_;
  std::atomic<bool> found_nothing_ = false;
  std::atomic<bool> ended_ = false;
  base::JoiningThread thread_;
};

constexpr PasteboardTiming kFast{.check_period = 5ms, .settle = 40ms, .second_read = 80ms};

std::unique_ptr<ChangeNotifier> Notifier(ScriptedCount& count, base::Duration interval = kLong,
                                         base::Duration safety = kLong) {
  auto notifier = PasteboardNotifier(count.Source(), interval, kFast, safety);
  EXPECT_TRUE(notifier);
  return notifier;
}

TEST(PasteboardNotifierTest, EachMoveWakesOnceAfterTheSettleDelay) {
  ScriptedCount count;
  const Waker waker(Notifier(count));
  EXPECT_FALSE(waker.WaitForWakes(1, 300ms)) << "woken while the count stood still";

  for (std::size_t move = 1; move <= 3; ++move) {
    SCOPED_TRACE(move);
    const base::TimePoint moved = base::Clock::now();
    count.Move();
    ASSERT_TRUE(waker.WaitForWakes(move));
    EXPECT_GE(waker.Wakes().back() - moved, kFast.settle);
    EXPECT_FALSE(waker.WaitForWakes(move + 1, 200ms)) << "woken twice for one move";
  }
}

// Moves during the settle delay are covered by the read that follows it. A long delay keeps the
// second move inside it however the threads are scheduled.
TEST(PasteboardNotifierTest, MovesWithinTheSettleDelayWakeOnce) {
  ScriptedCount count;
  const Waker waker(PasteboardNotifier(count.Source(), kLong, {.check_period = 5ms, .settle = 1s}, kLong));
  count.Move();
  count.Move();
  ASSERT_TRUE(WaitUntil([&] { return waker.Count() == 1; }));
  count.Move();
  ASSERT_TRUE(waker.WaitForWakes(2));
  EXPECT_FALSE(waker.WaitForWakes(3, 200ms));
}

// What follows a move whose read found the pasteboard empty: one more read a second-read delay
// later, then safety reads until a read finds something; a read that finds something ends it.
TEST(PasteboardNotifierTest, EmptyReadAfterAMoveIsFollowedUp) {
  struct Case {
    const char* name;
    bool found_nothing;
    std::size_t wakes_within_limit;
  };
  const Case cases[] = {
      {"read found something", false, 1},
      // the move, the second read, and at least two safety reads 150 ms apart
      {"read found nothing", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCount count;
    Waker waker(Notifier(count, kLong, 150ms));
    waker.FoundNothing(c.found_nothing);
    count.Move();
    ASSERT_TRUE(waker.WaitForWakes(1));
    if (c.found_nothing) {
      ASSERT_TRUE(waker.WaitForWakes(2));
      const auto wakes = waker.Wakes();
      EXPECT_GE(wakes[1] - wakes[0], kFast.second_read);
      EXPECT_LT(wakes[1] - wakes[0], 150ms) << "the second read came as a safety read";
      ASSERT_TRUE(waker.WaitForWakes(c.wakes_within_limit));
      // Data arrives: the safety reads stop.
      waker.FoundNothing(false);
      const std::size_t settled = waker.Count() + 1;
      EXPECT_FALSE(waker.WaitForWakes(settled + 1, 500ms)) << waker.Count() - settled;
    } else {
      EXPECT_FALSE(waker.WaitForWakes(2, 500ms)) << "read again without a move";
    }
  }
}

TEST(PasteboardNotifierTest, NoPasteboardAtTheStartMeansPolling) {
  const testing::LogCapture log;
  ScriptedCount count;
  count.Lose(true);
  EXPECT_EQ(PasteboardNotifier(count.Source(), 2s), nullptr);
  EXPECT_EQ(
      log.Matching("clipboard change events of the pasteboard"),
      std::vector<std::string>{
          "clipboard change events of the pasteboard unavailable (no pasteboard server): polling every 2s"});
}

TEST(PasteboardNotifierTest, LostPasteboardIsPolledUntilItsCountIsBack) {
  const testing::LogCapture log;
  ScriptedCount count;
  const Waker waker(Notifier(count, 60ms));
  count.Lose(true);
  ASSERT_TRUE(waker.WaitForWakes(3));
  const auto wakes = waker.Wakes();
  EXPECT_GE(wakes[2] - wakes[1], 60ms);
  EXPECT_TRUE(
      log.WaitFor("clipboard change events of the pasteboard unavailable (pasteboard lost): polling every"));

  count.Lose(false);
  EXPECT_TRUE(log.WaitFor("clipboard change events of the pasteboard restored"));
  const std::size_t back = waker.Count() + 1;
  ASSERT_TRUE(waker.WaitForWakes(back));
  EXPECT_FALSE(waker.WaitForWakes(back + 1, 300ms)) << "still polling";
}

TEST(PasteboardNotifierTest, EndOfTheWatchEndsTheWaitAtOnce) {
  ScriptedCount count;
  Waker waker(PasteboardNotifier(count.Source(), kLong, {.check_period = kLong}, kLong));
  const base::TimePoint cancelled = base::Clock::now();
  waker.Cancel();
  ASSERT_TRUE(WaitUntil([&] { return waker.Ended(); }));
  EXPECT_LT(base::Clock::now() - cancelled, 5s);
  EXPECT_EQ(waker.Count(), 0u);
}

// The macOS clipboard over the shim tools, with the notifier as its change notices: no tool runs
// while the count stands still, and a move is read and published.
TEST(PasteboardNotifierTest, WatchedMacClipboardRunsToolsOnlyAfterAMove) {
  const testing::TempDir dir;
  const std::string clipboard_dir = dir.File("clipboard");
  std::filesystem::create_directories(clipboard_dir);
  std::atomic<int> runs = 0;
  base::ToolRunner runner = [&runs, clipboard_dir, inner = base::DefaultToolRunner()](
                                const base::Context& ctx, base::ProcessSpec command) {
    ++runs;
    command.env.push_back("QUOREL_SHIM_CLIPBOARD=" + clipboard_dir);
    return inner(ctx, std::move(command));
  };
  ScriptedCount count;
  MacTools tools{.pbpaste = testing::TestTool("pbpaste"),
                 .pbcopy = testing::TestTool("pbcopy"),
                 .osascript = testing::TestTool("osascript")};
  auto clipboard = std::make_shared<MacClipboard>(
      std::move(tools), base::Environment{{"TMPDIR", dir.Path()}}, runner, [&count](base::Duration interval) {
        return PasteboardNotifier(count.Source(), interval, kFast, kLong);
      });
  const base::CancelScope scope(base::Context::Background());
  const auto queue = WatchEvery(scope.GetContext(), 50ms, clipboard);
  ASSERT_EQ(queue->Receive(base::Context::Background(), base::Clock::now() + 10s).status,
            base::Received<Event>::Status::kValue);
  const int initial_runs = runs;
  EXPECT_FALSE(WaitUntil([&] { return runs > initial_runs; }, 500ms)) << "tools ran while nothing changed";

  ASSERT_TRUE(base::WriteFile(clipboard_dir + "/text", "copied", 0600));
  count.Move();
  const auto change = queue->Receive(base::Context::Background(), base::Clock::now() + 10s);
  ASSERT_EQ(change.status, base::Received<Event>::Status::kValue);
  EXPECT_TRUE(change.value->changed);
  EXPECT_EQ(change.value->content.text, "copied");
}

}  // namespace
}  // namespace quorel::clipboard
