// The quorel-sync-server executable as users run it: start-up checks, serving plain HTTP and
// TLS, a clean stop on SIGTERM that answers the polls it holds, and what hostile clients
// without a token can make it spend.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>

#include "base/core/joining_thread.h"
#include "base/core/process.h"
#include "base/net/http_client.h"
#include "fakes/test_tls.h"
#include "protocol/wire.h"
#include "support/process_stats.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace quorel::tools {
namespace {

using std::chrono::seconds;

const std::string kServer = std::string(QUOREL_BINARY_DIR) + "/quorel-sync-server";
constexpr std::string_view kToken = "process-token";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One server process whose standard error goes to a file; killed if the test leaves it running.
class ServerProcess {
 public:
  ServerProcess(const testing::TempDir& dir, std::vector<std::string> args)
      : log_path_(dir.File("server.log")) {
    std::vector<std::string> env{"QUOREL_SERVER_TOKENS=" + std::string(kToken), "HOME=" + dir.Path()};
    std::vector<char*> argv{const_cast<char*>(kServer.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, kServer.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exit_status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The base URL from the start-up line, or empty when it did not come.
  std::string WaitForUrl() const {
    constexpr std::string_view kMarker = "listening on ";
    std::string url;
    testing::WaitUntil([&] {
      const std::string log = ReadFile(log_path_);
      const auto start = log.find(kMarker);
      if (start == std::string::npos) return false;
      const auto from = start + kMarker.size();
      url = log.substr(from, log.find(' ', from) - from);
      return true;
    });
    return url;
  }

  void Signal(int number) const { kill(pid_, number); }
  [[nodiscard]] pid_t Pid() const { return pid_; }

  // The exit status, once the process has ended within the limit.
  std::optional<int> WaitExit() {
    testing::WaitUntil([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_status_.has_value();
    });
    return exit_status_;
  }

  [[nodiscard]] std::string Log() const { return ReadFile(log_path_); }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

base::Result<base::ClientResponse> Sync(const base::HttpClient& client, const std::string& url,
                                        const protocol::SyncRequest& payload, bool wait) {
  const std::string body = protocol::EncodeSyncRequest(payload);
  base::ClientRequest request;
  request.method = "POST";
  request.url = url + (wait ? "/api/agent/sync?wait=1" : "/api/agent/sync?wait=0");
  request.headers = {{"Authorization", "Bearer " + std::string(kToken)},
                     {"Content-Type", "application/json"}};
  request.body = body;
  return client.Send(base::Context::Background(), request);
}

protocol::SyncRequest PollOf(std::string id) {
  protocol::SyncRequest request;
  request.id = std::move(id);
  request.name = "device";
  request.platform = "linux";
  return request;
}

TEST(SyncServerProcessTest, RefusesToStartWithoutAToken) {
  base::ProcessSpec command;
  command.path = kServer;
  command.args = {"-listen", "127.0.0.1:0"};
  command.timeout = seconds(10);
  command.env = {"QUOREL_SERVER_TOKENS="};
  const auto ran = base::RunProcess(base::Context::Background(), command);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().Message().starts_with(
      "exit status 2: no access token: give -token or set QUOREL_SERVER_TOKENS\\nUsage of "))
      << ran.error().Message();
}

TEST(SyncServerProcessTest, HelpEndsWithStatusZero) {
  base::ProcessSpec command;
  command.path = kServer;
  command.args = {"-help"};
  command.timeout = seconds(10);
  const auto ran = base::RunProcess(base::Context::Background(), command);
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_NE(ran->find("lost when the server stops or restarts"), std::string::npos);
}

TEST(SyncServerProcessTest, StopsCleanlyOnSigtermAndAnswersHeldPolls) {
  testing::TempDir dir;
  ServerProcess server(dir, {"-listen", "127.0.0.1:0"});
  const std::string url = server.WaitForUrl();
  ASSERT_FALSE(url.empty()) << server.Log();
  base::HttpClient client;

  auto uploader = PollOf("a");
  uploader.clipboard = protocol::Content{.kind = "text", .text = "shared"};
  uploader.clipboard_changed = true;
  auto uploaded = Sync(client, url, uploader, false);
  ASSERT_TRUE(uploaded) << uploaded.error().Message();
  EXPECT_EQ(uploaded->status, 200);

  auto poll = std::async(std::launch::async, [&] { return Sync(client, url, PollOf("a"), true); });
  ASSERT_TRUE(testing::WaitUntil([&] {
    base::ClientRequest dashboard;
    dashboard.url = url + "/dashboard";
    dashboard.headers = {{"Authorization", "Bearer " + std::string(kToken)}};
    auto page = client.Send(base::Context::Background(), dashboard);
    return page && page->body.find("1 polls waiting") != std::string::npos;
  }));
  server.Signal(SIGTERM);
  auto answered = poll.get();
  ASSERT_TRUE(answered) << answered.error().Message();
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(server.WaitExit(), 0);
  const std::string log = server.Log();
  EXPECT_NE(log.find("Quorel sync server stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

// The port of a base URL such as "http://127.0.0.1:4242".
std::uint16_t PortOf(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
}

TEST(SyncServerProcessTest, LargeUploadsWithoutATokenAreRefusedUnread) {
  constexpr int kUploads = 8;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  constexpr long kAllowedRiseKib = 32 << 10;
  testing::TempDir dir;
  ServerProcess server(dir, {"-listen", "127.0.0.1:0"});
  const std::string url = server.WaitForUrl();
  ASSERT_FALSE(url.empty()) << server.Log();
  const long before = testing::PeakResidentKib(server.Pid());
  ASSERT_GT(before, 0);
  std::vector<std::string> answers(kUploads);
  {
    std::vector<base::JoiningThread> uploads;
    for (int i = 0; i < kUploads; ++i) {
      uploads.emplace_back([&, i] {
        testing::RawConnection raw(PortOf(url));
        raw.Send(fmt::format("POST /api/agent/sync?wait=0 HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n",
                             protocol::kMaxBodyBytes));
        // Keeps sending the body until the answer is in, as a hostile client would.
        const std::string chunk(kChunk, 'x');
        for (std::size_t sent = 0; sent < protocol::kMaxBodyBytes; sent += kChunk) {
          if (raw.ReadUntil("\r\n\r\n", std::chrono::milliseconds(1)).find("\r\n\r\n") != std::string::npos) {
            break;
          }
          raw.Send(std::string_view(chunk).substr(0, std::min(kChunk, protocol::kMaxBodyBytes - sent)));
        }
        answers[static_cast<std::size_t>(i)] = raw.ReadUntil("missing bearer token\n");
      });
    }
  }
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << answer.substr(0, 200);
  }
  const long after = testing::PeakResidentKib(server.Pid());
  EXPECT_LT(after - before, kAllowedRiseKib) << "peak went from " << before << " KiB to " << after << " KiB";
}

TEST(SyncServerProcessTest, SlowSendersWithoutATokenAreClosedAtOnce) {
  constexpr int kSenders = 100;
  testing::TempDir dir;
  ServerProcess server(dir, {"-listen", "127.0.0.1:0"});
  const std::string url = server.WaitForUrl();
  ASSERT_FALSE(url.empty()) << server.Log();
  std::vector<std::unique_ptr<testing::RawConnection>> senders;
  for (int i = 0; i < kSenders; ++i) {
    auto& raw = senders.emplace_back(std::make_unique<testing::RawConnection>(PortOf(url)));
    ASSERT_TRUE(raw->Connected());
    // One byte of a body that would take hours at this pace.
    raw->Send("POST /api/agent/sync?wait=0 HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{");
  }
  const auto deadline = std::chrono::steady_clock::now() + seconds(5);
  int closed = 0;
  for (auto& raw : senders) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    closed += raw->ClosedWithin(std::max(left, std::chrono::milliseconds(1))) ? 1 : 0;
  }
  EXPECT_EQ(closed, kSenders);
}

TEST(SyncServerProcessTest, ServesTlsWithTheGivenCertificate) {
  testing::TempDir dir;
  const auto certificates = testing::MakeTestCertificates(dir.Path(), "sync");
  ServerProcess server(dir, {"-listen", "127.0.0.1:0", "-tls-cert", certificates.cert_file, "-tls-key",
                             certificates.key_file});
  const std::string url = server.WaitForUrl();
  ASSERT_TRUE(url.starts_with("https://")) << server.Log();
  base::HttpClientOptions options;
  options.ca_file = certificates.ca_file;
  base::HttpClient client(options);
  auto response = Sync(client, url, PollOf("a"), false);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace
}  // namespace quorel::tools
