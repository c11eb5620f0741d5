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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/net/http_client.h"
#include "protocol/wire.h"
#include "support/process_stats.h"
#include "support/test_support.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace agent = quorel::agent;
namespace base = quorel::base;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 1000;
constexpr std::string_view kToken = "load-bench-token";
constexpr auto kPhaseLimit = std::chrono::seconds(20);
const std::string kServer = std::string(QUOREL_BINARY_DIR) + "/quorel-sync-server";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A figure in KiB as MB; -1 stays -1 (it could not be read).
double in_mb(long kib) { return kib < 0 ? -1 : static_cast<double>(kib) / 1024.0; }

// The server process, stopped with SIGTERM at the end.
class ServerProcess {
 public:
  explicit ServerProcess(const quorel::testing::TempDir& dir) : log_path_(dir.file("server.log")) {
    std::vector<std::string> args{kServer, "-listen", "127.0.0.1:0", "-poll-timeout", "30s"};
    std::vector<std::string> env{"QUOREL_SERVER_TOKENS=" + std::string(kToken)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp{env[0].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, kServer.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The port from the start-up line; 0 when it did not come in time.
  std::uint16_t wait_for_port() const {
    constexpr std::string_view marker = "listening on http://127.0.0.1:";
    unsigned long port = 0;
    if (pid_ <= 0) return 0;
    quorel::testing::wait_until([&] {
      const std::string log = read_file(log_path_);
      const auto at = log.find(marker);
      if (at != std::string::npos) port = std::strtoul(log.c_str() + at + marker.size(), nullptr, 10);
      return port != 0;
    });
    return static_cast<std::uint16_t>(port);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
};

// One device with its own keep-alive connection, polling with wait=1.
struct Poller {
  explicit Poller(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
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
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < devices; ++i) {
      auto& poller = pollers_.emplace_back(std::make_unique<Poller>(io_));
      poller->socket.connect(server);
      poller->socket.set_option(tcp::no_delay(true));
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
  void arm(std::size_t first, std::size_t last) {
    {
      std::lock_guard lock(mutex_);
      pending_ = last - first;
    }
    for (std::size_t i = first; i < last; ++i) {
      Poller& poller = *pollers_[i];
      protocol::SyncRequest payload;
      payload.ID = "load-" + std::to_string(i);
      payload.Name = payload.ID;
      payload.Platform = "linux";
      if (poller.acknowledged > 0) payload.AcknowledgedVersion = poller.acknowledged;
      poller.request = make_request("/api/agent/sync?wait=1", protocol::encodeSyncRequest(payload));
      asio::post(io_, [this, &poller] { send(poller); });
    }
  }

  // Waits until every armed poll has its answer; false on the deadline.
  bool wait_answered(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return answered_.wait_until(lock, deadline, [this] { return pending_ == 0; });
  }

  [[nodiscard]] const Poller& poller(std::size_t i) const { return *pollers_[i]; }

  static http::request<http::string_body> make_request(const std::string& target, std::string body) {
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
  void send(Poller& poller) {
    http::async_write(poller.socket, poller.request, [this, &poller](beast::error_code ec, std::size_t) {
      if (ec) return finish(poller, false);
      poller.response = {};
      http::async_read(poller.socket, poller.buffer, poller.response,
                       [this, &poller](beast::error_code read_ec, std::size_t) { finish(poller, !read_ec); });
    });
  }

  void finish(Poller& poller, bool ok) {
    poller.answered = Clock::now();
    poller.ok = false;
    if (ok && poller.response.result() == http::status::ok) {
      const auto decoded = protocol::decodeSyncResponse(poller.response.body());
      if (decoded && decoded->Pending) {
        poller.acknowledged = decoded->Pending->Version;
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

  bool wait_held(std::size_t count) const {
    const std::string expected = std::to_string(count) + " polls waiting";
    return quorel::testing::wait_until(
        [&] {
          base::ClientRequest request;
          request.url = url_ + "/dashboard";
          auto page = client_.send(base::Context::background(), request);
          return page && page->body.find(expected) != std::string::npos;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kPhaseLimit));
  }

  bool upload(const std::string& text) const {
    protocol::SyncRequest payload;
    payload.ID = "uploader";
    payload.Name = "uploader";
    payload.Platform = "linux";
    payload.Clipboard =
        quorel::protocol::Content{.Kind = "text", .Text = text, .Data = {}, .MIME = {}, .Name = {}};
    payload.ClipboardChanged = true;
    const std::string body = protocol::encodeSyncRequest(payload);
    base::ClientRequest request;
    request.method = "POST";
    request.url = url_ + "/api/agent/sync?wait=0";
    request.headers = {{"Authorization", "Bearer " + std::string(kToken)},
                       {"Content-Type", "application/json"}};
    request.body = body;
    auto response = client_.send(base::Context::background(), request);
    return response && response->status == 200;
  }

 private:
  std::string url_;
  base::HttpClient client_;
};

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Brings the pollers in [first, last) up to the shared item: they are behind it, so each poll
// is answered at once and its acknowledgement lets the next one be held.
bool catch_up(LoadGenerator& load, std::size_t first, std::size_t last) {
  load.arm(first, last);
  return load.wait_answered(Clock::now() + kPhaseLimit);
}

// Arms [first, last), runs `on_held` once the server holds them all, uploads, and returns the
// worst time from just before the upload until an answer; nullopt on failure.
template <class OnHeld>
std::optional<double> fan_out(LoadGenerator& load, const Uploader& uploader, std::size_t first,
                              std::size_t last, const std::string& text, OnHeld on_held) {
  if (!catch_up(load, first, last)) return std::nullopt;
  load.arm(first, last);
  if (!uploader.wait_held(last - first)) return std::nullopt;
  on_held();
  const auto start = Clock::now();
  if (!uploader.upload(text) || !load.wait_answered(Clock::now() + kPhaseLimit)) return std::nullopt;
  double worst = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (!load.poller(i).ok) return std::nullopt;
    worst =
        std::max(worst, std::chrono::duration<double, std::milli>(load.poller(i).answered - start).count());
  }
  return worst;
}

void BM_UploadFanOut(benchmark::State& state) {
  raise_open_file_limit();
  quorel::testing::TempDir dir;
  ServerProcess server(dir);
  const std::uint16_t port = server.wait_for_port();
  if (port == 0) return state.SkipWithError("quorel-sync-server did not start; build it first");
  // Poller 0 is the reference device; 1..kDevices are the subject.
  LoadGenerator load(port, kDevices + 1);
  const Uploader uploader(port);
  if (!uploader.upload("warm-up")) return state.SkipWithError("the first upload failed");
  double reference_ms = 0;
  double subject_ms = 0;
  double subject_max_ms = 0;
  double server_rss_mb = 0;
  int round = 0;
  for (auto _ : state) {
    const auto reference = fan_out(load, uploader, 0, 1, "round " + std::to_string(++round), [] {});
    const auto subject = fan_out(load, uploader, 1, kDevices + 1, "round " + std::to_string(++round), [&] {
      server_rss_mb = std::max(server_rss_mb, in_mb(quorel::testing::resident_kib(server.pid())));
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
  state.counters["server_peak_mb"] = in_mb(quorel::testing::peak_resident_kib(server.pid()));
}
BENCHMARK(BM_UploadFanOut)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
