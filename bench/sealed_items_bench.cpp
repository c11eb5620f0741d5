// End-to-end encryption's costs. Key derivation at the start of a run (target: derive_ms at most
// 500) and the memory it takes (derivation_peak_mib, the growth of the peak resident size);
// sealing a 10,000,000-byte image for upload (its sealed form and keyed digest) and opening it,
// each against DigestContent of the same image, which every upload computes anyway (target:
// throughput_ratio, digest time / subject time, at least 0.5).
#include <unistd.h>

#include "agent/sealed_items.h"
#include "paired_timing.h"
#include "protocol/digest.h"
#include "sample_items.h"
#include "support/process_stats.h"

namespace {

using quorel::agent::ItemSealer;
using quorel::protocol::Content;

constexpr std::string_view kPassphrase = "benchmark passphrase of some length";

// Registered first, so that the peak resident size it starts from is the program's own. The
// library runs the function more than once; the first call takes the figure it starts from.
void BM_KeyDerivation(benchmark::State& state) {
  static const long kPeakBefore = quorel::testing::PeakResidentKib(getpid());
  auto derive = [] { benchmark::DoNotOptimize(ItemSealer::ForPassphrase(kPassphrase)); };
  double seconds = 0;
  for (auto _ : state) seconds += quorel::bench::SecondsOf(derive);
  state.counters["derive_ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
  state.counters["derivation_peak_mib"] =
      static_cast<double>(quorel::testing::PeakResidentKib(getpid()) - kPeakBefore) / 1024;
  state.SetLabel("target: derive_ms <= 500");
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SealVsDigest(benchmark::State& state) {
  const Content image = quorel::bench::TenMegabyteImage();
  const ItemSealer sealer = *ItemSealer::ForPassphrase(kPassphrase);
  quorel::bench::TimeAgainst(
      state, [&] { benchmark::DoNotOptimize(quorel::protocol::DigestContent(image)); },
      [&] { benchmark::DoNotOptimize(sealer.Seal(image)); });
  state.counters["throughput_ratio"] = 1 / state.counters["time_ratio"];
  state.SetLabel("target: throughput_ratio >= 0.5");
}
BENCHMARK(BM_SealVsDigest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenVsDigest(benchmark::State& state) {
  const Content image = quorel::bench::TenMegabyteImage();
  const ItemSealer sealer = *ItemSealer::ForPassphrase(kPassphrase);
  const Content sealed = sealer.Seal(image).content;
  quorel::bench::TimeAgainst(
      state, [&] { benchmark::DoNotOptimize(quorel::protocol::DigestContent(image)); },
      [&] { benchmark::DoNotOptimize(sealer.Open(sealed)); });
  state.counters["throughput_ratio"] = 1 / state.counters["time_ratio"];
  state.SetLabel("target: throughput_ratio >= 0.5");
}
BENCHMARK(BM_OpenVsDigest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
