// DigestContent of a 10,000,000-byte image against one plain SHA-256 pass of libcrypto over the
// same bytes. Target: throughput_ratio (reference time / digest time) at least 0.8.
#include <openssl/evp.h>

#include "paired_timing.h"
#include "protocol/digest.h"
#include "sample_items.h"

namespace {

using quorel::protocol::Content;

void BM_DigestContentVsSha256(benchmark::State& state) {
  const Content image = quorel::bench::TenMegabyteImage();
  const std::string_view bytes = image.data.View();
  unsigned char digest[EVP_MAX_MD_SIZE];
  quorel::bench::TimeAgainst(
      state,
      [&] {
        EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
      },
      [&] { benchmark::DoNotOptimize(quorel::protocol::DigestContent(image)); });
  state.counters["throughput_ratio"] = 1 / state.counters["time_ratio"];
  state.SetLabel("target: throughput_ratio >= 0.8");
}
BENCHMARK(BM_DigestContentVsSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
