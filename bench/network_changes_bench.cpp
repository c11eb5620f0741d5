// How soon sync recovers when the network changes under two agents: the real agents and the
// reference sync server (tests/support/two_devices.h) in a network namespace of this program's
// own, whose established connections are cut silently with nft (every packet dropped, no FIN,
// no RST), as after joining another Wi-Fi network or a sleep. Scenarios, each on fresh devices:
//
//   silent death           the cut alone                              target <= 15 s
//   death + address added  the cut, then an address on the interface  target <= 3 s
//   frozen 40 s            both agents SIGSTOPped, cut, resumed 40 s later (times from the resume)
//                                                                     target <= 3 s
//   logind wake-up         the cut, then PrepareForSleep(false) from a stand-in logind on a
//                          private system bus                         target <= 3 s
//
// Each prints the time from the copy until the other device holds it, A to B and then B to A,
// and whether every copy became exactly one version (nothing lost, no duplicate upload). Then
// the packets to and from the server port during one idle minute of two agents (the poll's
// request and answer and the keepalive probes).
//
// Usage (root, for the namespace and nft): bench/network_changes.sh build/release
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clipboard.h"
#include "support/network_faults_linux.h"
#include "support/private_network.h"
#include "support/stand_in_logind_linux.h"
#include "support/two_devices.h"

namespace {

using namespace std::chrono_literals;
namespace testing = quorel::testing;

constexpr std::string_view kPollInterval = "1s";
constexpr auto kGiveUp = 90s;

// Seconds from the copy until the other device holds it; nullopt after kGiveUp.
std::optional<double> TimeCopy(testing::AgentDevice& from, testing::AgentDevice& to,
                               const std::string& text) {
  const auto content = testing::TextContent(text);
  const auto copied = std::chrono::steady_clock::now();
  if (!from.Clipboard().Write(quorel::base::Context::Background(), content)) return std::nullopt;
  if (!testing::WaitUntil([&] { return to.Holds(content); }, kGiveUp)) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - copied).count();
}

std::string Shown(std::optional<double> seconds) {
  char text[32];
  if (!seconds) return "lost";
  std::snprintf(text, sizeof text, "%.1f s", *seconds);
  return text;
}

// Settles fresh devices, does `before` (the fault), then times a copy each way.
void Scenario(const std::string& name, const std::string& target, const std::vector<std::string>& env,
              const std::function<void(testing::TwoDevices&)>& before) {
  testing::TwoDevices devices{std::string(kPollInterval), env};
  const std::size_t settled = devices.Server().Versions().size();
  before(devices);
  const auto a_to_b = TimeCopy(devices.A(), devices.B(), name + ": a to b");
  const auto b_to_a = TimeCopy(devices.B(), devices.A(), name + ": b to a");
  std::vector<std::string> senders;
  const auto versions = devices.Server().Versions();
  for (std::size_t i = settled; i < versions.size(); ++i) senders.push_back(versions[i].device_id);
  const bool one_each = senders == std::vector<std::string>{"device-a", "device-b"};
  std::printf("%-24s A to B %8s   B to A %8s   (target %s)   %s\n", name.c_str(), Shown(a_to_b).c_str(),
              Shown(b_to_a).c_str(), target.c_str(), one_each ? "one version per copy" : "VERSIONS WRONG");
  std::fflush(stdout);
}

void IdlePackets() {
  testing::TwoDevices devices{std::string(kPollInterval)};
  testing::CountPackets(devices.Server().Port());
  std::this_thread::sleep_for(60s);
  std::printf("%-24s %llu packets to and from the server in one idle minute (two agents)\n", "idle",
              static_cast<unsigned long long>(testing::PacketsCounted()));
}

}  // namespace

int main() {
  if (const std::string why = testing::EnterPrivateNetwork(); !why.empty()) {
    std::fprintf(stderr, "network_changes_bench: needs a network of its own (run as root): %s\n",
                 why.c_str());
    return 1;
  }
  try {
    Scenario("silent death", "15 s", {},
             [](testing::TwoDevices& devices) { testing::CutConnectionsSilently(devices.Server().Port()); });
    Scenario("death + address added", "3 s", {}, [](testing::TwoDevices& devices) {
      testing::CutConnectionsSilently(devices.Server().Port());
      testing::AnnounceAddresses(1);
    });
    Scenario("frozen 40 s", "3 s", {}, [](testing::TwoDevices& devices) {
      devices.A().Signal(SIGSTOP);
      devices.B().Signal(SIGSTOP);
      testing::CutConnectionsSilently(devices.Server().Port());
      std::this_thread::sleep_for(40s);  // the sleep being simulated
      devices.A().Signal(SIGCONT);
      devices.B().Signal(SIGCONT);
    });
    const testing::StandInLogind logind;
    Scenario("logind wake-up", "3 s", {logind.Environment()}, [&](testing::TwoDevices& devices) {
      testing::WaitUntil([&] { return logind.Peers() >= 2; });
      testing::CutConnectionsSilently(devices.Server().Port());
      logind.PrepareForSleep(false);
    });
    IdlePackets();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "network_changes_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
