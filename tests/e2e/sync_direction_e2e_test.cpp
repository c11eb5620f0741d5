// Devices that sync one way only, against the real reference sync server: two agents run in this
// process, each on a clipboard fake that counts its reads, so that a clipboard left unread is
// seen as such (no tool would have run). A send-only device never writes what another copied;
// a receive-only device never reads its clipboard and never uploads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "base/core/context.h"
#include "base/core/joining_thread.h"
#include "fakes/fake_clipboard.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/two_devices.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using agent::SyncDirection;
using protocol::Content;
using testing::FakeClipboard;
using testing::TextContent;

constexpr std::string_view kToken = "direction-token";
// The watcher reads every second; an item needs one read, an upload and the other side's poll.
constexpr auto kArrivalLimit = 10s;

// One agent run on a clipboard fake, from construction to destruction.
class Device {
 public:
  Device(std::string id, const std::string& server, SyncDirection direction, Content copied)
      : id_(std::move(id)) {
    clipboard_->Set(std::move(copied));
    agent::Config config{.server = server,
                         .token = std::string(kToken),
                         .name = id_,
                         .id = id_,
                         .poll_interval = 1s,
                         .direction = direction};
    agent::AgentOptions options;
    options.clipboard = clipboard_;
    run_ = base::JoiningThread([this, config = std::move(config), options = std::move(options)] {
      (void)agent::RunAgent(scope_.GetContext(), config, options);
    });
  }
  ~Device() { scope_.Cancel(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  [[nodiscard]] const std::string& Id() const { return id_; }
  [[nodiscard]] FakeClipboard& Clipboard() { return *clipboard_; }
  [[nodiscard]] bool Wrote(const Content& content) const {
    const auto writes = clipboard_->Writes();
    return std::ranges::find(writes, content) != writes.end();
  }

 private:
  std::string id_;
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  base::CancelScope scope_{base::Context::Background()};
  base::JoiningThread run_;  // last: it ends, through scope_, before the rest goes
};

class SyncDirectionEndToEnd : public ::testing::Test {
 protected:
  // The devices whose uploads became versions, oldest first.
  [[nodiscard]] std::vector<std::string> Senders() const {
    std::vector<std::string> senders;
    for (const auto& served : server_.Versions()) senders.push_back(served.device_id);
    return senders;
  }
  [[nodiscard]] bool SentBy(const std::string& id) const {
    const auto senders = Senders();
    return std::ranges::find(senders, id) != senders.end();
  }

  testing::LogCapture log_;
  testing::TempDir dir_;
  testing::SyncServerProcess server_{dir_.File("server.log"), "127.0.0.1:0", std::string(kToken)};
};

TEST_F(SyncDirectionEndToEnd, ASendOnlyDeviceUploadsAndNeverWritesWhatAnotherCopied) {
  Device both("device-both", server_.Url(), SyncDirection::kBoth, TextContent("both at start"));
  // Its start-up snapshot is the shared item, which the sender's snapshot then leaves in place.
  ASSERT_TRUE(testing::WaitUntil([&] { return SentBy(both.Id()); }, kArrivalLimit)) << server_.Log();
  Device sender("device-send", server_.Url(), SyncDirection::kSendOnly, TextContent("send at start"));

  both.Clipboard().Set(TextContent("copied on both"));
  const std::size_t before = server_.Versions().size();
  ASSERT_TRUE(testing::WaitUntil([&] { return server_.Versions().size() > before; }, kArrivalLimit))
      << server_.Log();
  // The sender's copy arrives on the other device after the other device's copy was served: had
  // the sender been polling, it would have had that copy by now.
  sender.Clipboard().Set(TextContent("copied on send"));
  ASSERT_TRUE(testing::WaitUntil([&] { return both.Wrote(TextContent("copied on send")); }, kArrivalLimit))
      << server_.Log();
  EXPECT_TRUE(sender.Clipboard().Writes().empty());
  EXPECT_EQ(Senders().back(), sender.Id());
}

TEST_F(SyncDirectionEndToEnd, AReceiveOnlyDeviceWritesAndNeverReadsOrUploads) {
  Device receiver("device-receive", server_.Url(), SyncDirection::kReceiveOnly,
                  TextContent("receive at start"));
  Device both("device-both", server_.Url(), SyncDirection::kBoth, TextContent("both at start"));
  ASSERT_TRUE(testing::WaitUntil([&] { return receiver.Wrote(TextContent("both at start")); }, kArrivalLimit))
      << server_.Log();

  receiver.Clipboard().Set(TextContent("copied on receive"));
  both.Clipboard().Set(TextContent("copied on both"));
  ASSERT_TRUE(
      testing::WaitUntil([&] { return receiver.Wrote(TextContent("copied on both")); }, kArrivalLimit))
      << server_.Log();
  EXPECT_EQ(receiver.Clipboard().Reads(), 0u);
  EXPECT_EQ(Senders(), std::vector<std::string>(Senders().size(), both.Id())) << server_.Log();
  EXPECT_GE(Senders().size(), 2u);
  EXPECT_GT(both.Clipboard().Reads(), 0u);
}

}  // namespace
}  // namespace quorel
