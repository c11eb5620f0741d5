// What capturing a tool's standard output costs: a tool printing 10,000,000 bytes, run with the
// output captured and with it sent to /dev/null (the tool's own cost). Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "base/core/process.h"
#include "support/test_support.h"

namespace {

// Two benchmarks share one loop that differs only in whether the tool's output is captured. A
// custom reporter keeps their mean times as the library reports them, and main divides one by the
// other once all runs are done. The ratio therefore depends on both benchmarks having run in the
// same invocation.
constexpr std::size_t kOutputBytes = 10'000'000;

quorel::base::ProcessSpec EmittingTool(bool capture) {
  quorel::base::ProcessSpec command;
  command.path = quorel::testing::TestTool("tool_process");
  command.args = {"emit", std::to_string(kOutputBytes)};
  command.capture_stdout = capture;
  return command;
}

void Run(benchmark::State& state, bool capture) {
  const quorel::base::ProcessSpec command = EmittingTool(capture);
  for (auto _ : state) {
    auto output = quorel::base::RunProcess(quorel::base::Context::Background(), command);
    // An uncaptured run must yield an empty string, a captured one all 10,000,000 bytes, so a
    // short read ends the benchmark instead of passing as a fast one.
    if (!output || output->size() != (capture ? kOutputBytes : 0)) {
      state.SkipWithError("the tool failed");
      return;
    }
    benchmark::DoNotOptimize(output->data());
  }
}

void BM_ToolOutputDiscarded(benchmark::State& state) { Run(state, false); }
void BM_ToolOutputCaptured(benchmark::State& state) { Run(state, true); }
// Wall time is used because the work happens largely in the child process, which this process's
// CPU time leaves out.
BENCHMARK(BM_ToolOutputDiscarded)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ToolOutputCaptured)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints as usual and keeps each benchmark's mean real time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows such as means are skipped; the accumulated time covers all iterations,
      // hence the division.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  [[nodiscard]] double Seconds(const std::string& name) const {
    auto found = seconds_.find(name);
    // 0 stands for a benchmark that was not recorded, for instance one filtered out on the command
    // line; main then prints no ratio.
    return found == seconds_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The key must match the registered name with its suffixes: changing MinTime or UseRealTime
  // above without changing it here silently drops the ratio.
  const double discarded = reporter.Seconds("BM_ToolOutputDiscarded/min_time:1.000/real_time");
  const double captured = reporter.Seconds("BM_ToolOutputCaptured/min_time:1.000/real_time");
  if (discarded > 0 && captured > 0) {
    std::printf("captured / discarded: %.2f (target <= 1.5)\n", captured / discarded);
  }
  benchmark::Shutdown();
  return 0;
}
