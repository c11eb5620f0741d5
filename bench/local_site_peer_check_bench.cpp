// What serving only the site's own user costs: with 500 processes of the user running, a
// request to the local configuration site with the real peer check against the same request
// with the check answered at once (reference), timed pairwise under the same load; and the
// lookup of a connection's peer user alone.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/net/peer_user.h"
#include "desktop/site/local_ui.h"
#include "fakes/fake_opener.h"
#include "paired_timing.h"
#include "support/page_client.h"
#include "support/sample_settings.h"

extern char** environ;

namespace {

using quorel::desktop::LocalUi;
using quorel::desktop::LocalUiOptions;

constexpr int kUserProcesses = 500;

// Idle processes of this user for as long as it lives.
class UserProcesses {
 public:
  explicit UserProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      std::string program = "/bin/sleep";
      std::string seconds = "3600";
      char* argv[] = {program.data(), seconds.data(), nullptr};
      pid_t pid = -1;
      if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~UserProcesses() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  UserProcesses(const UserProcesses&) = delete;
  UserProcesses& operator=(const UserProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

std::shared_ptr<LocalUi> StartSite(const quorel::testing::FakeOpener& opener, bool real_check) {
  LocalUiOptions options{.port = 0, .environment = opener.Environment()};
  if (!real_check) options.peer_user = [](const quorel::base::ServerRequest&) { return ::geteuid(); };
  auto ui = quorel::desktop::NewLocalUi(
      quorel::testing::WorkingSettings(), [](quorel::desktop::Settings) { return quorel::base::Status(); },
      options);
  return ui ? *ui : nullptr;
}

void BM_PingWithPeerCheckAgainstWithout(benchmark::State& state) {
  const UserProcesses processes(kUserProcesses);
  const quorel::testing::FakeOpener opener;
  const auto checked = StartSite(opener, true);
  const auto unchecked = StartSite(opener, false);
  if (!checked || !unchecked) {
    state.SkipWithError("the site did not start");
    return;
  }
  const auto ping = [](const LocalUi& ui) {
    return [url = "http://127.0.0.1:" + std::to_string(ui.Port()) + "/open?ping=1"] {
      benchmark::DoNotOptimize(quorel::testing::Fetch("GET", url).status);
    };
  };
  quorel::bench::TimeAgainst(state, ping(*unchecked), ping(*checked));
  state.counters["check_ms"] = state.counters["subject_ms"] - state.counters["reference_ms"];
}
BENCHMARK(BM_PingWithPeerCheckAgainstWithout)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The lookup alone, on a connection to the site that stays open.
void BM_PeerUserLookup(benchmark::State& state) {
  const UserProcesses processes(kUserProcesses);
  const quorel::testing::FakeOpener opener;
  const auto ui = StartSite(opener, true);
  if (!ui) {
    state.SkipWithError("the site did not start");
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(ui->Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in own{};
  socklen_t length = sizeof(own);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
    state.SkipWithError("no connection to the site");
    ::close(fd);
    return;
  }
  const quorel::base::TcpEndpoint local{"127.0.0.1", ui->Port()};
  const quorel::base::TcpEndpoint peer{"127.0.0.1", ntohs(own.sin_port)};
  if (!quorel::base::PeerUser(local, peer)) {
    state.SkipWithError("the lookup failed");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(quorel::base::PeerUser(local, peer));
  }
  ::close(fd);
}
BENCHMARK(BM_PeerUserLookup)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
