// Four real agents behind a relay that records every byte between them and the real reference
// sync server: two share a passphrase, one has none and one has another. What the two copy
// reaches each other; the server and the relay see neither the items nor their digests; the
// other two devices write nothing of it. A plain item still reaches every device.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "base/formats/base64.h"
#include "fakes/fake_clipboard.h"
#include "protocol/digest.h"
#include "support/images.h"
#include "support/recording_relay.h"
#include "support/two_devices.h"

namespace quorel {
namespace {

using testing::AgentDevice;

constexpr auto kArrivalLimit = std::chrono::seconds(15);
constexpr std::string_view kPollInterval = "1s";
constexpr std::string_view kToken = "sealed-devices-token";
constexpr std::string_view kReceived = "received remote clipboard (";
constexpr std::string_view kCannotOpen = "received an encrypted item that this device cannot open: ";

std::uint16_t PortOf(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

std::string Base64(std::string_view bytes) {
  std::string encoded;
  base::Base64Append(encoded, bytes);
  return encoded;
}

class EncryptedDevicesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string url = relay_.Url();
    const std::vector<std::string> shared = {"QUOREL_PASSPHRASE=violet anchor 42 drifting"};
    a_.emplace("sealed-a", url, std::string(kToken), std::string(kPollInterval), shared);
    b_.emplace("sealed-b", url, std::string(kToken), std::string(kPollInterval), shared);
    plain_.emplace("plain-c", url, std::string(kToken), std::string(kPollInterval));
    other_.emplace("other-d", url, std::string(kToken), std::string(kPollInterval),
                   std::vector<std::string>{"QUOREL_PASSPHRASE=violet anchor 42 drifted"});
    // The first start-up snapshot to arrive becomes a version that every other device handles;
    // later snapshots never replace it. Copies start once all have handled it.
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          const auto versions = server_.Versions();
          if (versions.empty()) return false;
          for (AgentDevice* device : Devices()) {
            if (device->Id() != versions.front().device_id &&
                device->CountLogged(kReceived) + device->CountLogged(kCannotOpen) == 0) {
              return false;
            }
          }
          return true;
        },
        kArrivalLimit))
        << Logs();
  }

  std::array<AgentDevice*, 4> Devices() { return {&*a_, &*b_, &*plain_, &*other_}; }

  std::string Logs() {
    std::string logs;
    for (AgentDevice* device : Devices()) logs += device->Id() + ":\n" + device->Log() + "\n";
    return logs + "server:\n" + server_.Log();
  }

  // Copies on `source` and waits until `target` holds the item.
  void CopyAndAwait(AgentDevice& source, AgentDevice& target, const protocol::Content& item) {
    ASSERT_TRUE(source.Clipboard().Write(base::Context::Background(), item));
    ASSERT_TRUE(testing::WaitUntil([&] { return target.Holds(item); }, kArrivalLimit)) << Logs();
  }

  testing::TempDir dir_;
  testing::SyncServerProcess server_{dir_.File("server.log"), "127.0.0.1:0", std::string(kToken)};
  testing::RecordingRelay relay_{PortOf(server_.Url())};
  std::optional<AgentDevice> a_;
  std::optional<AgentDevice> b_;
  std::optional<AgentDevice> plain_;
  std::optional<AgentDevice> other_;
};

TEST_F(EncryptedDevicesEndToEnd, OnlyDevicesWithThePassphraseGetTheItemsAndTheWireShowsNone) {
  const std::size_t plain_received = plain_->CountLogged(kReceived);
  const std::size_t other_received = other_->CountLogged(kReceived);

  const protocol::Content text = testing::TextContent("the vault code is 7 3 1 9, do not share");
  CopyAndAwait(*a_, *b_, text);
  const std::string png = testing::PngImage(24, 16, 7);
  const protocol::Content image = testing::BinaryContent("image", "clipboard.png", "image/png", png);
  CopyAndAwait(*b_, *a_, image);

  // Each of the two items reached the others as well, and neither was written there.
  for (AgentDevice* device : {&*plain_, &*other_}) {
    SCOPED_TRACE(device->Id());
    ASSERT_TRUE(testing::WaitUntil([&] { return device->CountLogged(kCannotOpen) >= 1; }, kArrivalLimit))
        << Logs();
    EXPECT_FALSE(device->Holds(text));
    EXPECT_FALSE(device->Holds(image));
  }
  EXPECT_EQ(plain_->CountLogged(std::string(kCannotOpen) + "no passphrase is set on this device"), 1u);
  EXPECT_EQ(other_->CountLogged(std::string(kCannotOpen) + "wrong passphrase or damaged item"), 1u);
  EXPECT_EQ(plain_->CountLogged(kReceived), plain_received);
  EXPECT_EQ(other_->CountLogged(kReceived), other_received);

  // A plain item from the device without a passphrase is written everywhere, as it always was;
  // the others then pass on what they passed over, so their repeated lines are counted.
  const protocol::Content notice = testing::TextContent("lunch is at noon");
  CopyAndAwait(*plain_, *a_, notice);
  for (AgentDevice* device : {&*b_, &*other_}) {
    ASSERT_TRUE(testing::WaitUntil([&] { return device->Holds(notice); }, kArrivalLimit)) << Logs();
  }

  const std::string traffic = relay_.Traffic();
  EXPECT_NE(traffic.find("quorel-sealed:1:"), std::string::npos) << "the relay saw the sealed items";
  EXPECT_NE(traffic.find(notice.text), std::string::npos) << "the relay saw the plain item";
  for (const protocol::Content* item : {&text, &image}) {
    SCOPED_TRACE(protocol::DescribeContent(*item));
    EXPECT_EQ(traffic.find(protocol::DigestContent(*item)), std::string::npos);
    EXPECT_EQ(traffic.find(protocol::DigestPayload(*item)), std::string::npos);
  }
  EXPECT_EQ(traffic.find("vault code"), std::string::npos);
  EXPECT_EQ(traffic.find(png.substr(0, 64)), std::string::npos);
  EXPECT_EQ(traffic.find(Base64(png).substr(0, 64)), std::string::npos);
  EXPECT_EQ(traffic.find("clipboard.png"), std::string::npos);
  EXPECT_EQ(server_.Log().find("vault"), std::string::npos);
  for (AgentDevice* device : Devices()) EXPECT_EQ(device->Log().find("violet"), std::string::npos);
}

}  // namespace
}  // namespace quorel
