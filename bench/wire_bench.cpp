// The wire's costs against plain base64 of the same bytes, each pair timed in the same run:
// - encoding the upload request of a 10,000,000-byte image, and clipboardRequestBytes of it,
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
namespace agent = quorel::agent;
namespace base = quorel::base;

std::string random_bytes(std::size_t size) {
  std::mt19937_64 generator(2);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

protocol::SyncRequest upload_request() {
  protocol::SyncRequest request;
  request.ID = "0123456789abcdef0123456789abcdef";
  request.Name = "Benchmark Mac";
  request.Platform = "darwin";
  request.Priority = 50;
  request.Clipboard = Content{"image", "", base::Bytes(random_bytes(quorel::protocol::MaxBinaryBytes)),
                              "image/png", "clipboard.png"};
  request.ClipboardHash = std::string(64, 'a');
  request.ClipboardChanged = true;
  return request;
}

std::string encode(std::string_view bytes) {
  std::string text;
  base::base64_append(text, bytes);
  return text;
}

// A response of exactly maxBodyBytes whose item data takes all the room the other members leave.
struct FullResponse {
  std::string body;
  std::string_view data;  // the base64 text inside body
};

FullResponse full_response() {
  const std::string head = R"({"enabled":true,"selected":true,"pending":{"version":42,"item":)"
                           R"({"kind":"image","mime":"image/png","name":"clipboard.png","data":")";
  const std::string tail = R"("}}})";
  const std::size_t data_chars = (protocol::maxBodyBytes - head.size() - tail.size()) / 4 * 4;
  std::string data = encode(random_bytes(data_chars / 4 * 3));
  FullResponse response;
  response.body = head + data + tail;
  response.body.resize(protocol::maxBodyBytes, ' ');
  response.data = std::string_view(response.body).substr(head.size(), data.size());
  return response;
}

void BM_EncodeUploadRequestVsBase64(benchmark::State& state) {
  const protocol::SyncRequest request = upload_request();
  const std::string_view bytes = request.Clipboard->Data.view();
  quorel::bench::time_against(
      state, [&] { benchmark::DoNotOptimize(encode(bytes)); },
      [&] { benchmark::DoNotOptimize(protocol::encodeSyncRequest(request)); });
  state.SetLabel("target: time_ratio <= 2");
}

void BM_ClipboardRequestBytesVsBase64(benchmark::State& state) {
  const protocol::SyncRequest request = upload_request();
  const std::string_view bytes = request.Clipboard->Data.view();
  quorel::bench::time_against(
      state, [&] { benchmark::DoNotOptimize(encode(bytes)); },
      [&] { benchmark::DoNotOptimize(protocol::clipboardRequestBytes(*request.Clipboard)); });
  state.SetLabel("target: time_ratio <= 2");
}

void BM_DecodeFullResponseVsBase64(benchmark::State& state) {
  const FullResponse response = full_response();
  quorel::bench::time_against(
      state, [&] { benchmark::DoNotOptimize(base::base64_decode(response.data)); },
      [&] {
        auto decoded = protocol::decodeSyncResponse(response.body);
        if (!decoded) state.SkipWithError(decoded.error().message().c_str());
        benchmark::DoNotOptimize(decoded);
      });
  state.SetLabel("target: time_ratio <= 3");
}

// libcrypto writes into a fresh buffer each time, as our functions do: on some machines the
// first touch of new memory costs more than the decoding itself.
void BM_Base64EncodeVsLibcryptoReference(benchmark::State& state) {
  const std::string bytes = random_bytes(quorel::protocol::MaxBinaryBytes);
  quorel::bench::time_against(
      state,
      [&] {
        auto out =
            std::make_unique_for_overwrite<unsigned char[]>(base::base64_encoded_size(bytes.size()) + 1);
        EVP_EncodeBlock(out.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(out.get());
      },
      [&] { benchmark::DoNotOptimize(encode(bytes)); });
}

void BM_Base64DecodeVsLibcryptoReference(benchmark::State& state) {
  const FullResponse response = full_response();
  quorel::bench::time_against(
      state,
      [&] {
        auto out = std::make_unique_for_overwrite<unsigned char[]>(response.data.size() / 4 * 3);
        EVP_DecodeBlock(out.get(), reinterpret_cast<const unsigned char*>(response.data.data()),
                        static_cast<int>(response.data.size()));
        benchmark::DoNotOptimize(out.get());
      },
      [&] { benchmark::DoNotOptimize(base::base64_decode(response.data)); });
}

BENCHMARK(BM_EncodeUploadRequestVsBase64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ClipboardRequestBytesVsBase64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeFullResponseVsBase64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64EncodeVsLibcryptoReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64DecodeVsLibcryptoReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
