// What watching the macOS clipboard costs, on Linux with the macOS shim tools (tests/fakes/tools)
// over a file-backed clipboard holding a short text, and a scripted change count.
//
// BM_IdleToolRuns: two watches side by side for QUOREL_BENCH_IDLE_SECONDS (default 60) of idle
// clipboard at the default poll interval (2 s): one on the pasteboard's change count, one
// polling. Counters: tool runs per idle minute of each (targets: 0 with the count, about 120
// polling) and met (1 or 0).
// BM_MoveToReadStart/1: 40 moves of the count, each after a random wait (fixed seed) so that
// moves fall anywhere in the 250 ms check cycle; times from the move to the start of the first
// tool of the read that follows. Counters: median_ms, p95_ms, max_ms (target: max <= 400 ms) and
// met. BM_MoveToReadStart/0: the same for a polled clipboard (20 copies at random points of the
// 2 s cycle), for comparison; no target.
//
// Usage: build/release/bench/mac_clipboard_watch_bench (it runs build/release/test-tools/*).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/core/fs.h"
#include "base/core/joining_thread.h"
#include "clipboard/mac_clipboard.h"
#include "clipboard/pasteboard_notifier.h"
#include "clipboard/watcher.h"
#include "support/test_support.h"

namespace {

namespace base = quorel::base;
namespace clipboard = quorel::clipboard;
using namespace std::chrono_literals;

// The shims over one file-backed clipboard; every tool start is counted and its time kept.
class ShimTools {
 public:
  ShimTools() {
    std::filesystem::create_directories(clipboard_dir_);
    static_cast<void>(base::WriteFile(clipboard_dir_ + "/text", "an idle clipboard", 0600));
  }

  std::shared_ptr<clipboard::MacClipboard> Clipboard(clipboard::ChangeNotifierFactory notices) {
    clipboard::MacTools tools{.pbpaste = quorel::testing::TestTool("pbpaste"),
                              .pbcopy = quorel::testing::TestTool("pbcopy"),
                              .osascript = quorel::testing::TestTool("osascript")};
    base::ToolRunner runner = [this, inner = base::DefaultToolRunner()](const base::Context& ctx,
                                                                        base::ProcessSpec command) {
      {
        std::lock_guard lock(mutex_);
        starts_.push_back(base::Clock::now());
      }
      command.env.push_back("QUOREL_SHIM_CLIPBOARD=" + clipboard_dir_);
      return inner(ctx, std::move(command));
    };
    return std::make_shared<clipboard::MacClipboard>(
        std::move(tools), base::Environment{{"TMPDIR", dir_.Path()}}, std::move(runner), std::move(notices));
  }

  [[nodiscard]] std::size_t Runs() const {
    std::lock_guard lock(mutex_);
    return starts_.size();
  }
  // The first tool start at or after `after`.
  [[nodiscard]] std::optional<base::TimePoint> FirstStartAfter(base::TimePoint after) const {
    std::lock_guard lock(mutex_);
    for (const auto start : starts_) {
      if (start >= after) return start;
    }
    return std::nullopt;
  }

 private:
  quorel::testing::TempDir dir_;
  const std::string clipboard_dir_ = dir_.File("clipboard");
  mutable std::mutex mutex_;
  std::vector<base::TimePoint> starts_;
};

std::atomic<std::int64_t> scripted_count = 1;

clipboard::ChangeNotifierFactory CountNotices() {
  return [](base::Duration interval) {
    return clipboard::PasteboardNotifier(
        []() -> std::optional<std::int64_t> { return scripted_count.load(); }, interval);
  };
}

// Takes events until the queue closes, so that the watch never waits on a full queue.
base::JoiningThread Drain(std::shared_ptr<clipboard::EventQueue> queue) {
  return base::JoiningThread([queue] {
    while (queue->Receive(base::Context::Background()).status ==
           base::Received<clipboard::Event>::Status::kValue) {
    }
  });
}

int IdleSeconds() {
  const char* value = std::getenv("QUOREL_BENCH_IDLE_SECONDS");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 60;
}

void BM_IdleToolRuns(benchmark::State& state) {
  for (auto _ : state) {
    ShimTools counted, polled;
    const base::CancelScope scope(base::Context::Background());
    const auto count_queue = clipboard::Watch(scope.GetContext(), 2s, counted.Clipboard(CountNotices()));
    const auto poll_queue = clipboard::Watch(scope.GetContext(), 2s, polled.Clipboard({}));
    const base::JoiningThread count_drain = Drain(count_queue);
    const base::JoiningThread poll_drain = Drain(poll_queue);
    // Past the first reads of both.
    while (counted.Runs() == 0 || polled.Runs() == 0) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);
    const std::size_t count_runs = counted.Runs();
    const std::size_t poll_runs = polled.Runs();
    const int seconds = IdleSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double per_minute = 60.0 / seconds;
    state.counters["count_runs_per_min"] = static_cast<double>(counted.Runs() - count_runs) * per_minute;
    state.counters["poll_runs_per_min"] = static_cast<double>(polled.Runs() - poll_runs) * per_minute;
    state.counters["met"] = counted.Runs() == count_runs ? 1 : 0;
    scope.Cancel();
  }
}

void BM_MoveToReadStart(benchmark::State& state) {
  const bool counted = state.range(0) == 1;
  for (auto _ : state) {
    ShimTools tools;
    const base::CancelScope scope(base::Context::Background());
    const auto queue =
        clipboard::Watch(scope.GetContext(), 2s,
                         tools.Clipboard(counted ? CountNotices() : clipboard::ChangeNotifierFactory{}));
    const base::JoiningThread drain = Drain(queue);
    std::mt19937 random(20);
    std::uniform_int_distribution<int> phase_ms(0, counted ? 250 : 2000);
    std::vector<double> latencies_ms;
    for (int sample = 0; sample < (counted ? 40 : 20); ++sample) {
      // Past the previous read (it runs four tools), then a random part of the check cycle.
      std::this_thread::sleep_for(600ms + std::chrono::milliseconds(phase_ms(random)));
      const base::TimePoint moved = base::Clock::now();
      ++scripted_count;
      std::optional<base::TimePoint> started;
      for (const auto deadline = moved + 10s; !started && base::Clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
        started = tools.FirstStartAfter(moved);
      }
      if (!started) {
        state.SkipWithError("no read within 10 s of a move");
        scope.Cancel();
        return;
      }
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(*started - moved).count());
    }
    std::ranges::sort(latencies_ms);
    state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
    state.counters["p95_ms"] = latencies_ms[latencies_ms.size() * 95 / 100];
    state.counters["max_ms"] = latencies_ms.back();
    if (counted) state.counters["met"] = latencies_ms.back() <= 400 ? 1 : 0;
    scope.Cancel();
  }
}

}  // namespace

BENCHMARK(BM_IdleToolRuns)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MoveToReadStart)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
