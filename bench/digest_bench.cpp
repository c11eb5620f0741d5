// DigestContent of a 10,000,000-byte image against one plain SHA-256 pass of libcrypto over the
// same bytes. Target: throughput_ratio (reference time / digest time) at least 0.8.
#include <openssl/evp.h>

#include <random>

#include "paired_timing.h"
#include "protocol/digest.h"

namespace {

using quorel::protocol::Content;

Content TenMegabyteImage() {
  std::mt19937_64 generator(1);
  std::string bytes(quorel::protocol::kMaxBinaryBytes, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return Content{"image", "", quorel::base::Bytes(std::move(bytes)), "image/png", "clipboard.png"};
}

void BM_DigestContentVsSha256(benchmark::State& state) {
  const Content image = TenMegabyteImage();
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
