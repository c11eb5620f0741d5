// Reading a 10,000,000-byte text or image through the macOS tool layer over the shim tools,
// against running the shim that delivers it on its own with its output sent to /dev/null.
// Target: time_ratio (read / shim alone) at most 1.5. On a busy machine wall time mostly
// measures waiting for a processor, so cpu_ratio also compares the processor time used by this
// program and the tools it ran.
//
// BM_CaptureVsPbpaste is the floor under both: the runner capturing pbpaste's output and nothing
// else. Writing into a pipe (or a file) costs the tool a copy and page allocations that
// /dev/null does not, whoever reads the other end.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/core/process.h"
#include "base/core/tool_runner.h"
#include "clipboard/mac_clipboard.h"
#include "paired_timing.h"
#include "support/test_support.h"

namespace {

using namespace quorel;
using quorel::testing::TestTool;

constexpr std::size_t kItemBytes = 10'000'000;
constexpr char kReadTarget[] = "target: time_ratio <= 1.5";

// Processor seconds used so far by this program and by its children that have been waited for.
double CpuSeconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) total += t.tv_sec + t.tv_usec / 1e6;
  }
  return total;
}

// TimeAgainst, adding the counter cpu_ratio (subject / reference processor time).
template <class Reference, class Subject>
void Measure(benchmark::State& state, const char* label, Reference reference, Subject subject) {
  double reference_cpu = 0;
  double subject_cpu = 0;
  const auto counted = [](double& into, auto& work) {
    return [&into, &work] {
      const double start = CpuSeconds();
      work();
      into += CpuSeconds() - start;
    };
  };
  quorel::bench::TimeAgainst(state, counted(reference_cpu, reference), counted(subject_cpu, subject));
  state.counters["cpu_ratio"] = subject_cpu / reference_cpu;
  state.SetLabel(label);
}

// A shim clipboard holding one 10,000,000-byte form, and the layer reading it as in production.
class ShimClipboard {
 public:
  explicit ShimClipboard(const std::string& form)
      : clipboard_dir_(dir_.File("clipboard")),
        reader_(
            {TestTool("pbpaste"), TestTool("pbcopy"), TestTool("osascript")}, {{"TMPDIR", dir_.Path()}},
            [this, runner = base::DefaultToolRunner()](const base::Context& ctx, base::ProcessSpec command) {
              command.env.push_back(ShimVariable());
              return runner(ctx, std::move(command));
            }) {
    std::filesystem::create_directories(clipboard_dir_);
    std::string data(kItemBytes, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    std::ofstream(clipboard_dir_ + "/" + form, std::ios::binary) << data;
  }

  bool ReadsWhole() {
    auto content = reader_.Read(base::Context::Background());
    return content && content->text.size() + content->data.size() == kItemBytes;
  }

  // Runs a shim as the layer does, minus everything the layer adds: no capture, no temp file.
  // Its outcome is not measured: ReadsWhole() has already shown the shims work.
  void RunAlone(const std::string& tool, std::vector<std::string> args) const {
    static_cast<void>(Run(tool, std::move(args), false));
  }

  // Runs a shim through the runner with its output captured, as the layer's text read does.
  [[nodiscard]] std::size_t RunCaptured(const std::string& tool) const {
    auto output = Run(tool, {}, true);
    return output ? output->size() : 0;
  }

 private:
  // Points the shims at this clipboard.
  [[nodiscard]] std::string ShimVariable() const { return "QUOREL_SHIM_CLIPBOARD=" + clipboard_dir_; }

  [[nodiscard]] base::Result<std::string> Run(const std::string& tool, std::vector<std::string> args,
                                              bool capture) const {
    base::ProcessSpec command;
    command.path = TestTool(tool);
    command.args = std::move(args);
    command.env = {ShimVariable()};
    command.capture_stdout = capture;
    command.timeout = base::kToolTimeLimit;
    return base::RunProcess(base::Context::Background(), command);
  }

  quorel::testing::TempDir dir_;
  std::string clipboard_dir_;
  clipboard::MacClipboard reader_;
};

void BM_ReadTextVsPbpaste(benchmark::State& state) {
  ShimClipboard shim("text");
  if (!shim.ReadsWhole()) return state.SkipWithError("the text was not read whole");
  const auto alone = [&] { shim.RunAlone("pbpaste", {}); };
  Measure(state, kReadTarget, alone, [&] { benchmark::DoNotOptimize(shim.ReadsWhole()); });
}
BENCHMARK(BM_ReadTextVsPbpaste)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_CaptureVsPbpaste(benchmark::State& state) {
  ShimClipboard shim("text");
  if (shim.RunCaptured("pbpaste") != kItemBytes)
    return state.SkipWithError("the text was not captured whole");
  const auto alone = [&] { shim.RunAlone("pbpaste", {}); };
  Measure(state, "the floor of any read that captures output", alone,
          [&] { benchmark::DoNotOptimize(shim.RunCaptured("pbpaste")); });
}
BENCHMARK(BM_CaptureVsPbpaste)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ReadImageVsOsascript(benchmark::State& state) {
  ShimClipboard shim("PNGf");
  if (!shim.ReadsWhole()) return state.SkipWithError("the image was not read whole");
  const auto alone = [&] {
    shim.RunAlone("osascript", {"-e", clipboard::ImageProbeScript("PNGf"), "/dev/null"});
  };
  Measure(state, kReadTarget, alone, [&] { benchmark::DoNotOptimize(shim.ReadsWhole()); });
}
BENCHMARK(BM_ReadImageVsOsascript)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
