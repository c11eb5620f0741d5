// The wire's costs against plain base64 of the same bytes, each pair timed in the same run:
// - encoding the upload request of a 10,000,000-byte image, and ClipboardRequestBytes of it,
//   against base64-encoding the bytes alone (target: time_ratio at most 2);
// - decoding a 60817408-byte response whose item data fills it, against base64-decoding that
//   data alone (target: time_ratio at most 3).
// The *_LibcryptoReference runs measure our base64 against libcrypto's, for scale.
#include <openssl/evp.h>

#include <memory>
#include <random>

#include "base/formats/base64.h"
#include "paired_timing.h"
#include "protocol/digest.h"
#include "protocol/wire.h"

namespace {

using quorel::protocol::Content;
namespace protocol = quorel::protocol;
namespace base = quorel::base;

std::string RandomBytes(std::size_t size) {
  std::mt19937_64 generator(2);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

protocol::SyncRequest UploadRequest() {
  protocol::SyncRequest request;
  request.id = "0123456789abcdef0123456789abcdef";
  request.name = "Benchmark Mac";
  request.platform = "darwin";
  request.priority = 50;
  request.clipboard = Content{"image", "", base::Bytes(RandomBytes(quorel::protocol::kMaxBinaryBytes)),
                              "image/png", "clipboard.png"};
  request.clipboard_hash = std::string(64, 'a');
  request.clipboard_changed = true;
  return request;
}

std::string Encode(std::string_view bytes) {
  std::string text;
  base::Base64Append(text, bytes);
  return text;
}

// A response of exactly kMaxBodyBytes whose item data takes all the room the other members leave.
struct FullResponse {
  std::string body;
  std::string_view data;  // the base64 text inside body
};

FullResponse MakeFullResponse() {
  const std::string head = R"({"enabled":true,"selected":true,"pending":{"version":42,"item":)"
                           R"({"kind":"image","mime":"image/png","name":"clipboard.png","data":")";
  const std::string tail = R"("}}})";
  const std::size_t data_chars = (protocol::kMaxBodyBytes - head.size() - tail.size()) / 4 * 4;
  std::string data = Encode(RandomBytes(data_chars / 4 * 3));
  FullResponse response;
  response.body = head + data + tail;
  response.body.resize(protocol::kMaxBodyBytes, ' ');
  response.data = std::string_view(response.body).substr(head.size(), data.size());
  return response;
}

void BM_EncodeUploadRequestVsBase64(benchmark::State& state) {
  const protocol::SyncRequest request = UploadRequest();
  const std::string_view bytes = request.clipboard->data.View();
  quorel::bench::TimeAgainst(
      state, [&] { benchmark::DoNotOptimize(Encode(bytes)); },
      [&] { benchmark::DoNotOptimize(protocol::EncodeSyncRequest(request)); });
  state.SetLabel("target: time_ratio <= 2");
}

void BM_ClipboardRequestBytesVsBase64(benchmark::State& state) {
  const protocol::SyncRequest request = UploadRequest();
  const std::string_view bytes = request.clipboard->data.View();
  quorel::bench::TimeAgainst(
      state, [&] { benchmark::DoNotOptimize(Encode(bytes)); },
      [&] { benchmark::DoNotOptimize(protocol::ClipboardRequestBytes(*request.clipboard)); });
  state.SetLabel("target: time_ratio <= 2");
}

void BM_DecodeFullResponseVsBase64(benchmark::State& state) {
  const FullResponse response = MakeFullResponse();
  quorel::bench::TimeAgainst(
      state, [&] { benchmark::DoNotOptimize(base::Base64Decode(response.data)); },
      [&] {
        auto decoded = protocol::DecodeSyncResponse(response.body);
        if (!decoded) state.SkipWithError(decoded.error().Message().c_str());
        benchmark::DoNotOptimize(decoded);
      });
  state.SetLabel("target: time_ratio <= 3");
}

// libcrypto writes into a fresh buffer each time, as our functions do: on some machines the
// first touch of new memory costs more than the decoding itself.
void BM_Base64EncodeVsLibcryptoReference(benchmark::State& state) {
  const std::string bytes = RandomBytes(quorel::protocol::kMaxBinaryBytes);
  quorel::bench::TimeAgainst(
      state,
      [&] {
        auto out = std::make_unique_for_overwrite<unsigned char[]>(base::Base64EncodedSize(bytes.size()) + 1);
        EVP_EncodeBlock(out.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(out.get());
      },
      [&] { benchmark::DoNotOptimize(Encode(bytes)); });
}

void BM_Base64DecodeVsLibcryptoReference(benchmark::State& state) {
  const FullResponse response = MakeFullResponse();
  quorel::bench::TimeAgainst(
      state,
      [&] {
        auto out = std::make_unique_for_overwrite<unsigned char[]>(response.data.size() / 4 * 3);
        EVP_DecodeBlock(out.get(), reinterpret_cast<const unsigned char*>(response.data.data()),
                        static_cast<int>(response.data.size()));
        benchmark::DoNotOptimize(out.get());
      },
      [&] { benchmark::DoNotOptimize(base::Base64Decode(response.data)); });
}

BENCHMARK(BM_EncodeUploadRequestVsBase64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ClipboardRequestBytesVsBase64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeFullResponseVsBase64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64EncodeVsLibcryptoReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64DecodeVsLibcryptoReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
