// Copy-to-clipboard latency across two devices: two real headless agents (the default poll
// interval, 2 s),
// each on its own Xvfb display with the real xclip, and the real reference sync server on
// loopback (tests/support/two_devices.h). Each sample copies a new item on display A and times
// from just before that write until display B's clipboard reads back as the same item, polled
// every few milliseconds.
//
// The agents read their clipboards on XFixes change events. Run with QUOREL_CLIPBOARD_EVENTS=0
// in the environment (the agents inherit it) they poll instead. A polled copy falls at any moment
// of the watcher's cycle, so each sample first waits a random part of an interval (fixed seed);
// without it the copies would follow the cycle and every sample would take about one interval.
//
// Benchmarks run in order and share one set of devices: text (30 samples), a 1 MB PNG (8) and a
// 10,000,000-byte file (8). Counters: median_ms, p95_ms, max_ms; for text the targets as
// ratios (at most 1 is met) and met (1 or 0): with change events median <= 150 ms and p95 <=
// 400 ms, when polling median <= interval/2 + 150 ms and p95 <= interval + 250 ms; for the file the target median <= text median + 1 s, likewise. A sample that
// does not arrive within 30 s ends the run with an error.
//
// Usage: build/<dir>/bench/two_device_latency_bench (it runs build/<dir>/quorel-agent and
// build/<dir>/quorel-sync-server).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clipboard.h"
#include "support/images.h"
#include "support/two_devices.h"

namespace {

namespace protocol = quorel::protocol;
namespace testing = quorel::testing;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr auto kPollInterval = std::chrono::seconds(2);
constexpr std::string_view kPollIntervalFlag = "2s";
constexpr double kEventMedianTargetMs = 150;
constexpr double kEventP95TargetMs = 400;
constexpr auto kArrivalLimit = std::chrono::seconds(30);
constexpr auto kReadPause = std::chrono::milliseconds(5);
constexpr int kTextSamples = 30;
constexpr int kBinarySamples = 8;
constexpr std::uint32_t kPngSide = 577;  // 577 x 577 RGB pixels: about 1,000,000 bytes
constexpr std::size_t kFileBytes = 10'000'000;

// Whether the agents poll: they inherit this process's environment.
bool Polling() {
  const char* events = std::getenv("QUOREL_CLIPBOARD_EVENTS");
  return events != nullptr && std::string_view(events) == "0";
}

// The devices, made on first use and shared by the benchmarks of one run.
testing::TwoDevices& Devices() {
  static const auto kMade = std::make_unique<testing::TwoDevices>(std::string(kPollIntervalFlag));
  return *kMade;
}

std::mt19937& Generator() {
  static std::mt19937 engine(20240611);
  return engine;
}

// The text median of this run, for the file target.
std::optional<double>& TextMedianMs() {
  static std::optional<double> median;
  return median;
}

// Copies `item` on A and returns the time until B reads it back; nullopt past the limit.
std::optional<double> CopyLatencyMs(const protocol::Content& item) {
  std::uniform_int_distribution<int> phase(0, static_cast<int>(Millis(kPollInterval).count()) - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(phase(Generator())));
  testing::TwoDevices& two = Devices();
  const auto start = Clock::now();
  if (!two.A().Clipboard().Write(quorel::base::Context::Background(), item)) return std::nullopt;
  while (!two.B().Holds(item)) {
    if (Clock::now() - start > kArrivalLimit) return std::nullopt;
    std::this_thread::sleep_for(kReadPause);
  }
  return Millis(Clock::now() - start).count();
}

struct Summary {
  double median = 0;
  double p95 = 0;
  double max = 0;
};

Summary Summarize(std::vector<double> samples) {
  std::ranges::sort(samples);
  const std::size_t n = samples.size();
  const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  // Nearest rank: the smallest sample with at least 95% of them at or below it.
  const std::size_t rank = (95 * n + 99) / 100;
  return {median, samples[rank - 1], samples.back()};
}

// Runs `count` samples of `make(i)`; reports the summary counters, or an error.
template <class Make>
std::optional<Summary> Measure(benchmark::State& state, int count, Make make) {
  std::vector<double> samples;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      const auto latency = CopyLatencyMs(make(i));
      if (!latency) {
        testing::TwoDevices& two = Devices();
        std::fprintf(stderr, "agent A:\n%s\nagent B:\n%s\nserver:\n%s\n", two.A().Log().c_str(),
                     two.B().Log().c_str(), two.Server().Log().c_str());
        state.SkipWithError("a copy did not arrive on display B in time; the logs are above");
        return std::nullopt;
      }
      samples.push_back(*latency);
    }
  }
  const Summary summary = Summarize(samples);
  state.counters["samples"] = static_cast<double>(samples.size());
  state.counters["median_ms"] = summary.median;
  state.counters["p95_ms"] = summary.p95;
  state.counters["max_ms"] = summary.max;
  return summary;
}

void BM_TextLatency(benchmark::State& state) {
  const auto run = Clock::now().time_since_epoch().count();
  const auto summary = Measure(state, kTextSamples, [&](int i) {
    return testing::TextContent("latency sample " + std::to_string(run) + "-" + std::to_string(i));
  });
  if (!summary) return;
  const double interval = Millis(kPollInterval).count();
  const double median_target = Polling() ? interval / 2 + 150 : kEventMedianTargetMs;
  const double p95_target = Polling() ? interval + 250 : kEventP95TargetMs;
  state.counters["polling"] = Polling() ? 1 : 0;
  TextMedianMs() = summary->median;
  state.counters["target_median_ms"] = median_target;
  state.counters["target_p95_ms"] = p95_target;
  state.counters["median_ratio"] = summary->median / median_target;
  state.counters["p95_ratio"] = summary->p95 / p95_target;
  state.counters["met"] = summary->median <= median_target && summary->p95 <= p95_target ? 1 : 0;
}

void BM_PngLatency(benchmark::State& state) {
  const auto seed = static_cast<std::uint32_t>(Generator()());
  Measure(state, kBinarySamples, [&](int i) {
    return testing::BinaryContent(
        "image", "clipboard.png", "image/png",
        testing::PngImage(kPngSide, kPngSide, seed + static_cast<std::uint32_t>(i)));
  });
  if (TextMedianMs()) state.counters["text_median_ms"] = *TextMedianMs();
}

void BM_FileLatency(benchmark::State& state) {
  if (!TextMedianMs()) {
    state.SkipWithError("the text benchmark must run first: its median is the reference");
    return;
  }
  std::string data(kFileBytes, '\0');
  std::ranges::generate(data, [] { return static_cast<char>(Generator()() & 0xff); });
  const auto summary = Measure(state, kBinarySamples, [&](int i) {
    data.replace(0, sizeof(int), reinterpret_cast<const char*>(&i), sizeof(int));  // a new item each time
    return testing::BinaryContent("file", "sample.bin", "application/octet-stream", data);
  });
  if (!summary) return;
  const double target = *TextMedianMs() + 1000;
  state.counters["text_median_ms"] = *TextMedianMs();
  state.counters["target_median_ms"] = target;
  state.counters["median_ratio"] = summary->median / target;
  state.counters["met"] = summary->median <= target ? 1 : 0;
}

BENCHMARK(BM_TextLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
