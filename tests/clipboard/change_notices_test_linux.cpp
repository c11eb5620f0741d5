// The watcher over real display servers with their change notices: XFixes on Xvfb, and
// `wl-paste --watch` on a Wayland compositor with data-control (sway) and without it (Weston).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/core/joining_thread.h"
#include "clipboard/linux_clipboard.h"
#include "clipboard/watcher.h"
#include "clipboard/wl_paste_notifier.h"
#include "clipboard/xfixes_notifier.h"
#include "support/display.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

Content Text(std::string text) { return Content{"text", std::move(text), {}, "", ""}; }

// The real tools, counted.
class CountingRunner {
 public:
  base::ToolRunner Runner() {
    return [this, real = base::DefaultToolRunner()](const base::Context& ctx, base::ProcessSpec command) {
      ++runs_;
      return real(ctx, std::move(command));
    };
  }
  [[nodiscard]] int Runs() const { return runs_; }

 private:
  std::atomic<int> runs_ = 0;
};

// Watches a clipboard and takes every event as it comes, on a thread of its own, until the queue
// closes. Destruction ends the watch.
class Recorder {
 public:
  Recorder(const base::Context& ctx, base::Duration interval, std::shared_ptr<Clipboard> clipboard)
      : scope_(ctx), queue_(WatchEvery(scope_.GetContext(), interval, std::move(clipboard))) {
    thread_ = base::JoiningThread([this] { Drain(); });
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() { scope_.Cancel(); }

  void Cancel() const { scope_.Cancel(); }
  [[nodiscard]] std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] bool Closed() const { return closed_; }
  // Waits until an event satisfies `wanted`.
  bool WaitFor(const std::function<bool(const Event&)>& wanted, std::chrono::milliseconds limit = 10s) const {
    return WaitUntil([&] { return std::ranges::any_of(Events(), wanted); }, limit);
  }
  bool WaitForText(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    return WaitFor([&](const Event& e) { return !e.err && e.content == Text(text); }, limit);
  }
  [[nodiscard]] std::size_t Failures() const {
    return std::ranges::count_if(Events(), [](const Event& e) { return e.err.has_value(); });
  }

 private:
  void Drain() {
    for (;;) {
      auto got = queue_->Receive(base::Context::Background());
      if (got.status != base::Received<Event>::Status::kValue) break;
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(*got.value));
    }
    closed_ = true;
  }

  base::CancelScope scope_;
  std::shared_ptr<EventQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::atomic<bool> closed_ = false;
  base::JoiningThread thread_;
};

ChangeNotifierFactory XFixesNotices(const std::string& display, std::optional<base::Duration> safety_check) {
  return [display, safety_check](base::Duration interval) {
    return safety_check ? XFixesNotifier(display, interval, *safety_check)
                        : XFixesNotifier(display, interval);
  };
}

ChangeNotifierFactory WaylandNotices(const std::string& display) {
  return [display](base::Duration interval) { return WlPasteNotifier(display, interval); };
}

// Another program copying: the clipboard layer's own write, with uncounted tools.
void Copy(Clipboard& writer, const std::string& text) {
  const auto written = writer.Write(base::Context::Background(), Text(text));
  ASSERT_TRUE(written) << written.error().Message();
}

class XFixesWatchTest : public ::testing::Test {
 protected:
  // Watches the Xvfb's clipboard, polling every `interval` where it has to.
  void StartWatch(base::Duration interval, std::optional<base::Duration> safety_check = std::nullopt) {
    watched_ = std::make_shared<X11Clipboard>(runner_.Runner(), xvfb_->Display(), base::Environment{},
                                              XFixesNotices(xvfb_->Display(), safety_check));
    recorder_ = std::make_unique<Recorder>(base::Context::Background(), interval, watched_);
    ASSERT_TRUE(recorder_->WaitFor([](const Event&) { return true; })) << "no initial event";
  }

  std::unique_ptr<testing::Xvfb> xvfb_ = std::make_unique<testing::Xvfb>();
  X11Clipboard writer_{base::DefaultToolRunner(), xvfb_->Display(), base::Environment{}};
  CountingRunner runner_;
  std::shared_ptr<X11Clipboard> watched_;
  std::unique_ptr<Recorder> recorder_;
};

// A long interval: only a notice can bring the copy in time.
TEST_F(XFixesWatchTest, CopyIsPublishedWithoutWaitingForAPoll) {
  StartWatch(60s);
  Copy(writer_, "copied");
  EXPECT_TRUE(recorder_->WaitForText("copied", 2s));
}

// Polling at one second would run three tools a second; the safety checks ask the server only.
TEST_F(XFixesWatchTest, NothingIsReadWhileNothingChanges) {
  StartWatch(1s, 100ms);
  const int runs = runner_.Runs();
  EXPECT_FALSE(WaitUntil([&] { return runner_.Runs() > runs; }, 5s)) << runner_.Runs() - runs << " tool runs";
}

// Each write of ours is announced too, and read exactly once.
TEST_F(XFixesWatchTest, EveryWriteIsReadOnce) {
  StartWatch(60s);
  const int runs = runner_.Runs();  // one read of a clipboard nobody owns
  for (const std::string text : {"one", "two", "three"}) {
    Copy(*watched_, text);
    ASSERT_TRUE(recorder_->WaitForText(text));
  }
  // Each write runs xclip once; a read of a text lists the targets, fetches the text and lists
  // them again.
  constexpr int kRunsPerItem = 1 + 3;
  EXPECT_FALSE(WaitUntil([&] { return runner_.Runs() > runs + 3 * kRunsPerItem; }, 1s));
  EXPECT_EQ(runner_.Runs(), runs + 3 * kRunsPerItem);
  EXPECT_EQ(recorder_->Events().size(), 4u);
}

TEST_F(XFixesWatchTest, BurstEndsWithTheLastCopyAndNoRepeats) {
  StartWatch(60s);
  constexpr int kCopies = 50;
  base::TimePoint next = base::Clock::now();
  for (int i = 0; i < kCopies; ++i) {
    Copy(writer_, "copy " + std::to_string(i));
    next += 20ms;
    static_cast<void>(base::Context::Background().WaitUntil(next));  // the pace of the copies
  }
  ASSERT_TRUE(recorder_->WaitForText("copy " + std::to_string(kCopies - 1)));
  // What was published came in the order of the copies, each once.
  int previous = -1;
  for (const Event& event : recorder_->Events()) {
    if (event.err || !event.changed) continue;
    const int number = std::stoi(event.content.text.substr(5));
    EXPECT_GT(number, previous) << event.content.text;
    previous = number;
  }
}

TEST_F(XFixesWatchTest, CancellationEndsTheWatchAtOnce) {
  StartWatch(60s);
  const base::TimePoint cancelled = base::Clock::now();
  recorder_->Cancel();
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Closed(); }));
  // Far below the 60-s poll that a missed cancellation would wait out, and above what a loaded
  // machine under ThreadSanitizer takes to wake and join the watch.
  EXPECT_LT(base::Clock::now() - cancelled, 5s);
}

// The server going away ends no watch: each poll reports the failed read.
TEST_F(XFixesWatchTest, LostDisplayGivesFailureEventsAndTheWatchGoesOn) {
  testing::LogCapture log;
  StartWatch(200ms);
  xvfb_.reset();
  ASSERT_TRUE(recorder_->WaitFor([](const Event& e) { return e.err.has_value(); }));
  EXPECT_TRUE(WaitUntil([&] { return recorder_->Failures() >= 3; }));
  EXPECT_FALSE(recorder_->Closed());
  EXPECT_TRUE(log.WaitFor("clipboard change events of X display"));
  // Logged once per loss, not per poll. Xvfb hands out the lowest free display number, so a
  // server that another test starts meanwhile may take this one and be "restored", then lost.
  int losses = 0;
  bool lost = false;
  for (const auto& message : log.Messages()) {
    if (message.ends_with("unavailable (connection lost): polling every 200ms")) {
      EXPECT_FALSE(lost) << "logged again without a restore between";
      lost = true;
      ++losses;
    } else if (message.ends_with(" restored")) {
      lost = false;
    }
  }
  EXPECT_GE(losses, 1);
}

// A Wayland compositor, with the watch on its clipboard.
template <class Compositor>
struct WaylandWatch {
  WaylandWatch(const Compositor& compositor, base::Duration interval)
      : writer(base::DefaultToolRunner(), compositor.Socket(), base::Environment{}),
        watched(std::make_shared<WaylandClipboard>(runner.Runner(), compositor.Socket(), base::Environment{},
                                                   WaylandNotices(compositor.Socket()))),
        recorder(base::Context::Background(), interval, watched) {}

  WaylandClipboard writer;
  CountingRunner runner;
  std::shared_ptr<WaylandClipboard> watched;
  Recorder recorder;
};

// Weston offers no data-control: wl-paste --watch ends at once, and the watch polls.
TEST(WlPasteWatchTest, WithoutDataControlTheWatchPolls) {
  testing::LogCapture log;
  testing::Xvfb xvfb;
  testing::Weston weston(xvfb);
  WaylandWatch<testing::Weston> watch(weston, 200ms);
  ASSERT_TRUE(log.WaitFor("unavailable"));
  Copy(watch.writer, "polled");
  EXPECT_TRUE(watch.recorder.WaitForText("polled"));
  const int runs = watch.runner.Runs();
  EXPECT_TRUE(WaitUntil([&] { return watch.runner.Runs() > runs; }));
  EXPECT_EQ(log.Matching("clipboard change events of Wayland display").size(), 1u);
  EXPECT_EQ(log.Matching("unavailable (wl-paste --watch ended): polling every 200ms").size(), 1u);
}

TEST(WlPasteWatchTest, DataControlAnnouncesChanges) {
  testing::LogCapture log;
  testing::Sway sway;
  WaylandWatch<testing::Sway> watch(sway, 60s);
  ASSERT_TRUE(watch.recorder.WaitFor([](const Event&) { return true; }));
  for (const std::string text : {"first", "second"}) {
    Copy(watch.writer, text);
    EXPECT_TRUE(watch.recorder.WaitForText(text, 2s)) << text;
  }
  const int runs = watch.runner.Runs();
  EXPECT_FALSE(WaitUntil([&] { return watch.runner.Runs() > runs; }, 3s));
  const base::TimePoint cancelled = base::Clock::now();
  watch.recorder.Cancel();
  ASSERT_TRUE(WaitUntil([&] { return watch.recorder.Closed(); }));
  EXPECT_LT(base::Clock::now() - cancelled, 5s);  // as above: the poll would wait 60 s
  EXPECT_TRUE(log.Matching("clipboard change events").empty());
}

}  // namespace
}  // namespace quorel::clipboard
