// The reference sync server's peak memory under two kinds of abuse, on loopback, with the
// server as its own process (bench/../quorel-sync-server, or the binary named by
// QUOREL_BENCH_SERVER, such as an older build to compare with):
//   BM_UploadsWithoutAToken: 50 clients at once each announce a 58 MiB body without a token
//     and keep sending it until they are answered or cut off.
//   BM_ManyDevices: 10,000 distinct devices poll once each, with identifier, name and platform
//     of the largest size the server takes (1,024 bytes), then four dashboard views are read
//     at once; with the server's default device limit and with it raised to
//     10,000 (a build without -max-devices does not start with it and reports an error).
// Counters: idle_peak_mb (the server's high-water mark before the load), peak_mb (after it),
// and what the clients got. Every wait is bounded.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>

#include "base/core/joining_thread.h"
#include "base/net/http_client.h"
#include "protocol/wire.h"
#include "server_process.h"
#include "support/process_stats.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace {

namespace base = quorel::base;
namespace protocol = quorel::protocol;
namespace testing = quorel::testing;
using quorel::bench::InMb;
using quorel::bench::ServerProcess;

constexpr std::string_view kToken = "memory-bench-token";
constexpr int kUploads = 50;
constexpr int kDevices = 10'000;
constexpr int kDashboardViews = 4;
constexpr int kClientThreads = 4;
constexpr std::size_t kIdentityBytes = 1024;

std::string ServerPath() {
  const char* chosen = std::getenv("QUOREL_BENCH_SERVER");
  return chosen != nullptr && *chosen != '\0' ? chosen
                                              : std::string(QUOREL_BINARY_DIR) + "/quorel-sync-server";
}

// Sends the headers of the largest body without a token, then the body until an answer comes
// or the server cuts the connection; returns the status line, empty when none came.
std::string UploadWithoutAToken(std::uint16_t port) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  testing::RawConnection raw(port);
  raw.Send(fmt::format("POST /api/agent/sync?wait=0 HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n",
                       protocol::kMaxBodyBytes));
  const std::string chunk(kChunk, 'x');
  for (std::size_t sent = 0; sent < protocol::kMaxBodyBytes; sent += kChunk) {
    if (raw.ReadUntil("\r\n", std::chrono::milliseconds(1)).find("\r\n") != std::string::npos) break;
    raw.Send(std::string_view(chunk).substr(0, std::min(kChunk, protocol::kMaxBodyBytes - sent)));
  }
  const std::string answer = raw.ReadUntil("\r\n", std::chrono::seconds(60));
  return answer.substr(0, answer.find("\r\n"));
}

void BM_UploadsWithoutAToken(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDir dir;
    const ServerProcess server(ServerPath(), dir.File("server.log"), kToken, {});
    const std::uint16_t port = server.WaitForPort();
    if (port == 0) return state.SkipWithError("the server did not start; build it first");
    const long idle_peak = testing::PeakResidentKib(server.Pid());
    std::atomic<int> refused = 0;
    {
      std::vector<base::JoiningThread> clients;
      for (int i = 0; i < kUploads; ++i) {
        clients.emplace_back([&] {
          if (UploadWithoutAToken(port) == "HTTP/1.1 401 Unauthorized") ++refused;
        });
      }
    }
    state.counters["uploads"] = kUploads;
    state.counters["refused_401"] = refused.load();
    state.counters["idle_peak_mb"] = InMb(idle_peak);
    state.counters["peak_mb"] = InMb(testing::PeakResidentKib(server.Pid()));
  }
}
BENCHMARK(BM_UploadsWithoutAToken)->Iterations(1)->Unit(benchmark::kMillisecond);

// One immediate poll from device `index`; the answer's status, 0 when the exchange failed.
int PollOnce(const base::HttpClient& client, const std::string& url, int index) {
  protocol::SyncRequest payload;
  payload.id = fmt::format("bench-device-{:05}-{:-<{}}", index, "", kIdentityBytes - 19);
  payload.name = fmt::format("Bench device {:05}-{:-<{}}", index, "", kIdentityBytes - 19);
  payload.platform = std::string(kIdentityBytes, 'p');
  base::ClientRequest request;
  request.method = "POST";
  request.url = url + "/api/agent/sync?wait=0";
  request.headers = {{"Authorization", "Bearer " + std::string(kToken)},
                     {"Content-Type", "application/json"}};
  const std::string body = protocol::EncodeSyncRequest(payload);
  request.body = body;
  const auto response = client.Send(base::Context::Background(), request);
  return response ? response->status : 0;
}

void BM_ManyDevices(benchmark::State& state) {
  const bool raised = state.range(0) != 0;
  for (auto _ : state) {
    testing::TempDir dir;
    const ServerProcess server(ServerPath(), dir.File("server.log"), kToken,
                               raised ? std::vector<std::string>{"-max-devices", std::to_string(kDevices)}
                                      : std::vector<std::string>{});
    const std::uint16_t port = server.WaitForPort();
    if (port == 0) return state.SkipWithError("the server did not start (a build without -max-devices?)");
    const std::string url = fmt::format("http://127.0.0.1:{}", port);
    const long idle_peak = testing::PeakResidentKib(server.Pid());
    std::atomic<int> accepted = 0;
    std::atomic<int> refused = 0;
    {
      std::vector<base::JoiningThread> clients;
      for (int t = 0; t < kClientThreads; ++t) {
        clients.emplace_back([&, t] {
          const base::HttpClient client;
          for (int i = t; i < kDevices; i += kClientThreads) {
            const int status = PollOnce(client, url, i);
            if (status == 200) ++accepted;
            if (status == 503) ++refused;
          }
        });
      }
    }
    const long devices_peak = testing::PeakResidentKib(server.Pid());
    std::atomic<std::size_t> page_bytes = 0;
    {
      std::vector<base::JoiningThread> viewers;
      for (int v = 0; v < kDashboardViews; ++v) {
        viewers.emplace_back([&] {
          const base::HttpClient client;
          base::ClientRequest request;
          request.url = url + "/dashboard";
          request.headers = {{"Authorization", "Bearer " + std::string(kToken)}};
          request.body_limit = [](int) { return std::size_t{256} << 20; };
          const auto page = client.Send(base::Context::Background(), request);
          if (page) page_bytes = page->body.size();
        });
      }
    }
    state.counters["accepted"] = accepted.load();
    state.counters["refused_503"] = refused.load();
    state.counters["idle_peak_mb"] = InMb(idle_peak);
    state.counters["devices_peak_mb"] = InMb(devices_peak);
    state.counters["page_kb"] = static_cast<double>(page_bytes.load()) / 1024.0;
    state.counters["peak_mb"] = InMb(testing::PeakResidentKib(server.Pid()));
  }
}
BENCHMARK(BM_ManyDevices)
    ->ArgName("raised_limit")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
