// A password manager's copy on one of two real devices (agents on their own Xvfb displays, the
// real reference sync server): marked secret, it never reaches the server or the other device;
// the same text copied without the mark travels as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_clipboard.h"
#include "support/selection_owner_linux.h"
#include "support/two_devices.h"

namespace quorel {
namespace {

using testing::TwoDevices;

constexpr auto kArrivalLimit = std::chrono::seconds(10);
constexpr std::string_view kSkipped = "clipboard skipped: marked secret by the application that copied it";
const std::string kPassword = "hunter2-correct-horse";

// Waits until device A has skipped one secret, then shows that it never left: an unmarked copy
// made after it arrives on B, and the server saw that one alone.
void ExpectSecretStayedOnA(TwoDevices& devices, std::size_t settled) {
  ASSERT_TRUE(testing::WaitUntil([&] { return devices.A().CountLogged(kSkipped) == 1; }, kArrivalLimit))
      << devices.A().Log();
  // An unmarked copy after it arrives, so the secret would have by now.
  const auto after = testing::TextContent("after the secret");
  ASSERT_TRUE(devices.A().Clipboard().Write(base::Context::Background(), after));
  ASSERT_TRUE(testing::WaitUntil([&] { return devices.B().Holds(after); }, kArrivalLimit))
      << devices.A().Log();
  EXPECT_EQ(devices.Server().Versions().size(), settled + 1) << devices.Server().Log();
  for (const std::string& log : {devices.A().Log(), devices.B().Log(), devices.Server().Log()}) {
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  }
}

TEST(SecretMarkEndToEnd, MarkedCopyNeverLeavesTheDevice) {
  TwoDevices devices{"1s"};
  const std::size_t settled = devices.Server().Versions().size();
  const testing::TempDir dir;

  {
    const testing::ChildProcess owner = testing::OwnClipboard(
        devices.A().Display(),
        {{"UTF8_STRING", kPassword}, {"STRING", kPassword}, {"x-kde-passwordManagerHint", "secret"}}, dir);
    ExpectSecretStayedOnA(devices, settled);
  }

  const auto unmarked = testing::TextContent(kPassword);
  ASSERT_TRUE(devices.A().Clipboard().Write(base::Context::Background(), unmarked));
  ASSERT_TRUE(testing::WaitUntil([&] { return devices.B().Holds(unmarked); }, kArrivalLimit))
      << devices.A().Log();
  EXPECT_EQ(devices.A().CountLogged(kSkipped), 1u);
}

// A password copied while the agent reads the item before it (between its mark check and its
// data, in forms alike) is found marked all the same.
TEST(SecretMarkEndToEnd, CopyDuringAReadNeverLeavesTheDevice) {
  TwoDevices devices{"1s"};
  const std::size_t settled = devices.Server().Versions().size();
  const testing::TempDir dir;
  const testing::NextCopy password{
      .after_target = "x-kde-passwordManagerHint",
      .forms = {{"UTF8_STRING", kPassword}, {"x-kde-passwordManagerHint", "secret"}},
  };
  const testing::ChildProcess owner = testing::OwnClipboard(
      devices.A().Display(), {{"UTF8_STRING", "me@example.org"}, {"x-kde-passwordManagerHint", "username"}},
      dir, password);
  ExpectSecretStayedOnA(devices, settled);
}

}  // namespace
}  // namespace quorel
