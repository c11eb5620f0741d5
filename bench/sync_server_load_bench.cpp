// The reference sync server under 1,000 long polls at once, on loopback: the server runs as its
// own process (bench/../quorel-sync-server, built beforehand), a load generator on one Asio
// thread keeps one connection per device and holds a poll open on each.
//
// Every iteration, one upload is sent while only a reference device waits (reference), then
// while all 1,000 devices wait (subject); each time is from just before the upload is sent until
// the last waiting poll has its whole answer. Counters: reference_ms, subject_ms (means),
// time_ratio, subject_max_ms (worst fan-out; target at most 250), and the server's resident
// memory: server_rss_mb with all polls held and server_peak_mb, its high-water mark (target:
// under 64). Every wait is bounded; a missed deadline ends the run with an error.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/net/http_client.h"
#include "protocol/wire.h"
#include "server_process.h"
#include "support/process_stats.h"
#include "support/test_support.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace protocol = quorel::protocol;
namespace base = quorel::base;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using quorel::bench::InMb;
using quorel::bench::ServerProcess;

constexpr int kDevices = 1000;
constexpr std::string_view kToken = "load-bench-token";
constexpr auto kPhaseLimit = std::chrono::seconds(20);
const std::string kServer = std::string(QUOREL_BINARY_DIR) + "/quorel-sync-server";

// One device with its own keep-alive connection, polling with wait=1.
struct Poller {
  explicit Poller(asio::io_context& io) : socket(io) {}
  Tcp::socket socket;
  http::request<http::string_body> request;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  Clock::time_point answered;
  std::int64_t acknowledged = 0;
  bool ok = false;
};

// The load generator: connections on one I/O thread; polls armed and counted from any thread.
class LoadGenerator {
 public:
  LoadGenerator(std::uint16_t port, int devices) {
    const Tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < devices; ++i) {
      auto& poller = pollers_.emplace_back(std::make_unique<Poller>(io_));
      poller->socket.connect(server);
      poller->socket.set_option(Tcp::no_delay(true));
    }
    thread_ = base::JoiningThread([this] { io_.run(); });
  }
  ~LoadGenerator() {
    work_.reset();
    asio::post(io_, [this] {
      for (auto& poller : pollers_) poller->socket.close();
    });
  }

  // Sends one poll for each of the pollers in [first, last), acknowledging what each has.
  void Arm(std::size_t first, std::size_t last) {
    {
      std::lock_guard lock(mutex_);
      pending_ = last - first;
    }
    for (std::size_t i = first; i < last; ++i) {
      Poller& poller = *pollers_[i];
      protocol::SyncRequest payload;
      payload.id = "load-" + std::to_string(i);
      payload.name = payload.id;
      payload.platform = "linux";
      if (poller.acknowledged > 0) payload.acknowledged_version = poller.acknowledged;
      poller.request = MakeRequest("/api/agent/sync?wait=1", protocol::EncodeSyncRequest(payload));
      asio::post(io_, [this, &poller] { Send(poller); });
    }
  }

  // Waits until every armed poll has its answer; false on the deadline.
  bool WaitAnswered(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return answered_.wait_until(lock, deadline, [this] { return pending_ == 0; });
  }

  [[nodiscard]] const Poller& PollerAt(std::size_t i) const { return *pollers_[i]; }

  static http::request<http::string_body> MakeRequest(const std::string& target, std::string body) {
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + std::string(kToken));
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    request.body() = std::move(body);
    request.prepare_payload();
    return request;
  }

 private:
  void Send(Poller& poller) {
    http::async_write(poller.socket, poller.request, [this, &poller](beast::error_code ec, std::size_t) {
      if (ec) return Finish(poller, false);
      poller.response = {};
      http::async_read(poller.socket, poller.buffer, poller.response,
                       [this, &poller](beast::error_code read_ec, std::size_t) { Finish(poller, !read_ec); });
    });
  }

  void Finish(Poller& poller, bool ok) {
    poller.answered = Clock::now();
    poller.ok = false;
    if (ok && poller.response.result() == http::status::ok) {
      const auto decoded = protocol::DecodeSyncResponse(poller.response.body());
      if (decoded && decoded->pending) {
        poller.acknowledged = decoded->pending->version;
        poller.ok = true;
      }
    }
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) answered_.notify_all();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::unique_ptr<Poller>> pollers_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::size_t pending_ = 0;
  base::JoiningThread thread_;
};

// Talks to the server as one more device: uploads, and reads the dashboard's count of held polls.
class Uploader {
 public:
  explicit Uploader(std::uint16_t port) : url_("http://127.0.0.1:" + std::to_string(port)) {}

  bool WaitHeld(std::size_t count) const {
    const std::string expected = std::to_string(count) + " polls waiting";
    return quorel::testing::WaitUntil(
        [&] {
          base::ClientRequest request;
          request.url = url_ + "/dashboard";
          request.headers = {{"Authorization", "Bearer " + std::string(kToken)}};
          auto page = client_.Send(base::Context::Background(), request);
          return page && page->body.find(expected) != std::string::npos;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kPhaseLimit));
  }

  bool Upload(const std::string& text) const {
    protocol::SyncRequest payload;
    payload.id = "uploader";
    payload.name = "uploader";
    payload.platform = "linux";
    payload.clipboard =
        quorel::protocol::Content{.kind = "text", .text = text, .data = {}, .mime = {}, .name = {}};
    payload.clipboard_changed = true;
    const std::string body = protocol::EncodeSyncRequest(payload);
    base::ClientRequest request;
    request.method = "POST";
    request.url = url_ + "/api/agent/sync?wait=0";
    request.headers = {{"Authorization", "Bearer " + std::string(kToken)},
                       {"Content-Type", "application/json"}};
    request.body = body;
    auto response = client_.Send(base::Context::Background(), request);
    return response && response->status == 200;
  }

 private:
  std::string url_;
  base::HttpClient client_;
};

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Brings the pollers in [first, last) up to the shared item: they are behind it, so each poll
// is answered at once and its acknowledgement lets the next one be held.
bool CatchUp(LoadGenerator& load, std::size_t first, std::size_t last) {
  load.Arm(first, last);
  return load.WaitAnswered(Clock::now() + kPhaseLimit);
}

// Arms [first, last), runs `on_held` once the server holds them all, uploads, and returns the
// worst time from just before the upload until an answer; nullopt on failure.
template <class OnHeld>
std::optional<double> FanOut(LoadGenerator& load, const Uploader& uploader, std::size_t first,
                             std::size_t last, const std::string& text, OnHeld on_held) {
  if (!CatchUp(load, first, last)) return std::nullopt;
  load.Arm(first, last);
  if (!uploader.WaitHeld(last - first)) return std::nullopt;
  on_held();
  const auto start = Clock::now();
  if (!uploader.Upload(text) || !load.WaitAnswered(Clock::now() + kPhaseLimit)) return std::nullopt;
  double worst = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (!load.PollerAt(i).ok) return std::nullopt;
    worst =
        std::max(worst, std::chrono::duration<double, std::milli>(load.PollerAt(i).answered - start).count());
  }
  return worst;
}

void BM_UploadFanOut(benchmark::State& state) {
  RaiseOpenFileLimit();
  quorel::testing::TempDir dir;
  // More devices than the server's default limit take part.
  const ServerProcess server(kServer, dir.File("server.log"), kToken,
                             {"-poll-timeout", "30s", "-max-devices", std::to_string(2 * kDevices)});
  const std::uint16_t port = server.WaitForPort();
  if (port == 0) return state.SkipWithError("quorel-sync-server did not start; build it first");
  // Poller 0 is the reference device; 1..kDevices are the subject.
  LoadGenerator load(port, kDevices + 1);
  const Uploader uploader(port);
  if (!uploader.Upload("warm-up")) return state.SkipWithError("the first upload failed");
  double reference_ms = 0;
  double subject_ms = 0;
  double subject_max_ms = 0;
  double server_rss_mb = 0;
  int round = 0;
  for (auto _ : state) {
    const auto reference = FanOut(load, uploader, 0, 1, "round " + std::to_string(++round), [] {});
    const auto subject = FanOut(load, uploader, 1, kDevices + 1, "round " + std::to_string(++round), [&] {
      server_rss_mb = std::max(server_rss_mb, InMb(quorel::testing::ResidentKib(server.Pid())));
    });
    if (!reference || !subject)
      return state.SkipWithError("a round missed its deadline or a poll got no item");
    reference_ms += *reference;
    subject_ms += *subject;
    subject_max_ms = std::max(subject_max_ms, *subject);
    state.SetIterationTime(*subject / 1e3);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["devices"] = kDevices;
  state.counters["reference_ms"] = reference_ms / iterations;
  state.counters["subject_ms"] = subject_ms / iterations;
  state.counters["time_ratio"] = subject_ms / reference_ms;
  state.counters["subject_max_ms"] = subject_max_ms;
  state.counters["server_rss_mb"] = server_rss_mb;
  state.counters["server_peak_mb"] = InMb(quorel::testing::PeakResidentKib(server.Pid()));
}
BENCHMARK(BM_UploadFanOut)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
