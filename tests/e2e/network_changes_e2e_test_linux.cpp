// Two real agents and the reference server in a network of the test's own, whose connections
// the test cuts silently with nft (every packet of them dropped, no FIN, no RST), as a move to
// another Wi-Fi network or a sleep does. A copy must still arrive within seconds each way:
// within the keepalive's detection time when nothing announces the change, at once when
// rtnetlink or logind does, or when frozen agents resume after the kernel has given their
// connections up. Every copy becomes exactly one version: nothing lost, nothing sent twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/net/tcp_liveness.h"
#include "fakes/fake_clipboard.h"
#include "support/network_faults_linux.h"
#include "support/private_network.h"
#include "support/stand_in_logind_linux.h"
#include "support/two_devices.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::AgentDevice;
using testing::TwoDevices;

constexpr std::string_view kPollInterval = "1s";
// Nothing announces a silent death: the keepalive finds it (at most idle + 3 probes, 14 s),
// the retry follows a second later, and the copy needs the watcher's read (1 s here).
constexpr auto kSilentDeathTarget =
    std::chrono::duration_cast<std::chrono::milliseconds>(base::DetectionTime(base::TcpLiveness{}) + 2s);
// An announced change, a wake-up or a resumed freeze.
constexpr auto kAnnouncedTarget = 3s;

class NetworkChangesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = testing::EnterPrivateNetwork(); !why.empty())
      GTEST_SKIP() << "needs a network of its own: " << why;
  }
};

std::string Logs(TwoDevices& devices) {
  return "A:\n" + devices.A().Log() + "\nB:\n" + devices.B().Log() + "\nserver:\n" + devices.Server().Log();
}

// Copies `text` on `from` and expects it on `to` within `limit`.
void CopyArrivesWithin(TwoDevices& devices, bool from_a, const std::string& text,
                       std::chrono::milliseconds limit) {
  SCOPED_TRACE(text);
  AgentDevice& source = from_a ? devices.A() : devices.B();
  AgentDevice& target = from_a ? devices.B() : devices.A();
  const protocol::Content content = testing::TextContent(text);
  const auto copied = std::chrono::steady_clock::now();
  ASSERT_TRUE(source.Clipboard().Write(base::Context::Background(), content));
  ASSERT_TRUE(testing::WaitUntil([&] { return target.Holds(content); }, limit + 10s)) << Logs(devices);
  const auto took = std::chrono::steady_clock::now() - copied;
  EXPECT_LE(took, limit) << "arrived after " << std::chrono::duration<double>(took).count() << " s\n"
                         << Logs(devices);
}

// One copy each way, then exactly one version per copy after the `settled` first ones.
void BothWaysWithin(TwoDevices& devices, std::size_t settled, std::chrono::milliseconds limit) {
  CopyArrivesWithin(devices, true, "a to b after the cut", limit);
  CopyArrivesWithin(devices, false, "b to a after the cut", limit);
  std::vector<std::string> senders;
  const auto versions = devices.Server().Versions();
  for (std::size_t i = settled; i < versions.size(); ++i) senders.push_back(versions[i].device_id);
  EXPECT_EQ(senders, (std::vector<std::string>{"device-a", "device-b"})) << devices.Server().Log();
}

TEST_F(NetworkChangesEndToEnd, SilentDeathIsNoticedByTheKeepalive) {
  TwoDevices devices{std::string(kPollInterval)};
  const std::size_t settled = devices.Server().Versions().size();
  ASSERT_GT(testing::CutConnectionsSilently(devices.Server().Port()), 0U);
  BothWaysWithin(devices, settled, kSilentDeathTarget);
}

// A burst of ten addresses, as a new network brings link, addresses and routes at once.
TEST_F(NetworkChangesEndToEnd, AnnouncedChangeReconnectsAtOnceAndABurstOnlyOnce) {
  TwoDevices devices{std::string(kPollInterval)};
  const std::size_t settled = devices.Server().Versions().size();
  ASSERT_GT(testing::CutConnectionsSilently(devices.Server().Port()), 0U);
  testing::AnnounceAddresses(10);
  BothWaysWithin(devices, settled, kAnnouncedTarget);
  // Both copies took more than the gathering of a burst and the spacing of reconnects.
  EXPECT_EQ(devices.A().CountLogged("network changed: reconnecting"), 1U) << devices.A().Log();
  EXPECT_EQ(devices.B().CountLogged("network changed: reconnecting"), 1U) << devices.B().Log();
}

// SIGSTOP stands for a sleep: the kernel keeps probing the frozen agents' connections and
// gives them up; on resuming, the agents find them closed and reconnect at once.
TEST_F(NetworkChangesEndToEnd, FrozenAgentsReconnectAtOnceWhenResumed) {
  TwoDevices devices{std::string(kPollInterval)};
  const std::size_t settled = devices.Server().Versions().size();
  devices.A().Signal(SIGSTOP);
  devices.B().Signal(SIGSTOP);
  const std::uint16_t port = devices.Server().Port();
  ASSERT_GT(testing::CutConnectionsSilently(port), 0U);
  const bool given_up = testing::WaitUntil(
      [&] { return testing::EstablishedConnectionsTo(port) == 0; },
      std::chrono::duration_cast<std::chrono::milliseconds>(base::DetectionTime(base::TcpLiveness{}) + 5s));
  devices.A().Signal(SIGCONT);
  devices.B().Signal(SIGCONT);
  ASSERT_TRUE(given_up) << "the kernel kept the cut connections";
  BothWaysWithin(devices, settled, kAnnouncedTarget);
}

TEST_F(NetworkChangesEndToEnd, WakeUpFromLogindReconnectsAtOnce) {
  const testing::StandInLogind logind;
  TwoDevices devices{std::string(kPollInterval), {logind.Environment()}};
  ASSERT_TRUE(testing::WaitUntil([&] { return logind.Peers() >= 2; })) << "the agents did not join the bus";
  const std::size_t settled = devices.Server().Versions().size();
  ASSERT_GT(testing::CutConnectionsSilently(devices.Server().Port()), 0U);
  logind.PrepareForSleep(true);
  logind.PrepareForSleep(false);
  BothWaysWithin(devices, settled, kAnnouncedTarget);
  EXPECT_EQ(devices.A().CountLogged("woke from sleep: reconnecting"), 1U) << devices.A().Log();
  EXPECT_EQ(devices.B().CountLogged("woke from sleep: reconnecting"), 1U) << devices.B().Log();
}

}  // namespace
}  // namespace quorel
