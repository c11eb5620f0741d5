// Two real agents, each on its own Xvfb display with the real xclip, kept in step by the real
// reference sync server: items of every kind travel both ways, nothing is sent back as a new
// local copy, repeated texts arrive each time, a server restart is survived, and SIGTERM ends
// each agent with status 0.
//
// Echo check: a device that wrongly took a received item for a local copy would upload it at its
// watcher's next read. Its watch task handles events in order, so once a later copy made on that
// device has arrived on the other one, any such upload is already among the server's versions.
// Every case therefore ends with a copy from the receiving side, and the versions must then be
// exactly one per copy, each from the device the copy was made on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "clipboard/copied_items.h"
#include "fakes/fake_clipboard.h"
#include "support/images.h"
#include "support/two_devices.h"

namespace quorel {
namespace {

using testing::AgentDevice;
using testing::ServedVersion;
using testing::TwoDevices;

// The watcher reads every second (its shortest interval); an item needs one read, an upload and
// the other side's long poll, so a few seconds are plenty.
constexpr auto kArrivalLimit = std::chrono::seconds(10);
constexpr std::string_view kPollInterval = "1s";

struct Copy {
  std::string what;
  bool from_a = true;
  protocol::Content content;
};

protocol::Content Image(std::string data, std::string mime, std::string name) {
  return testing::BinaryContent("image", std::move(name), std::move(mime), std::move(data));
}

protocol::Content File(std::string name, std::string data) {
  return testing::BinaryContent("file", std::move(name), "application/octet-stream", std::move(data));
}

// Copies on the source device and waits until the other device's clipboard holds the item.
void CopyAndAwait(TwoDevices& devices, const Copy& copy) {
  SCOPED_TRACE(copy.what);
  AgentDevice& source = copy.from_a ? devices.A() : devices.B();
  AgentDevice& target = copy.from_a ? devices.B() : devices.A();
  ASSERT_TRUE(source.Clipboard().Write(base::Context::Background(), copy.content));
  ASSERT_TRUE(testing::WaitUntil([&] { return target.Holds(copy.content); }, kArrivalLimit))
      << "source log:\n"
      << source.Log() << "\ntarget log:\n"
      << target.Log() << "\nserver log:\n"
      << devices.Server().Log();
}

// The senders of the versions given out after the first `settled` ones.
std::vector<std::string> SendersAfter(std::size_t settled, const std::vector<ServedVersion>& versions) {
  std::vector<std::string> senders;
  for (std::size_t i = settled; i < versions.size(); ++i) senders.push_back(versions[i].device_id);
  return senders;
}

TEST(TwoDevicesEndToEnd, EveryKindTravelsBothWaysWithoutEcho) {
  TwoDevices devices{std::string(kPollInterval)};
  const std::size_t settled = devices.Server().Versions().size();
  const std::vector<Copy> copies = {
      {"text A to B", true, testing::TextContent("from a: hello")},
      {"text B to A", false, testing::TextContent("from b: \xc3\xa9t\xc3\xa9")},
      {"PNG A to B", true, Image(testing::PngImage(16, 8, 1), "image/png", "clipboard.png")},
      {"PNG B to A", false, Image(testing::PngImage(8, 16, 2), "image/png", "clipboard.png")},
      {"TIFF A to B", true, Image(testing::TiffImage(12, 10, 3), "image/tiff", "clipboard.tiff")},
      {"TIFF B to A", false, Image(testing::TiffImage(10, 12, 4), "image/tiff", "clipboard.tiff")},
      {"file A to B", true, File("report.bin", testing::PngImage(40, 40, 5))},
      {"file B to A", false, File("notes.bin", std::string("line one\nline two\n\0end", 23))},
      {"closing text A to B", true, testing::TextContent("last one")},
  };
  std::vector<std::string> expected;
  for (const Copy& copy : copies) {
    ASSERT_NO_FATAL_FAILURE(CopyAndAwait(devices, copy));
    expected.push_back(copy.from_a ? devices.A().Id() : devices.B().Id());
  }
  EXPECT_EQ(SendersAfter(settled, devices.Server().Versions()), expected) << devices.Server().Log();
}

TEST(TwoDevicesEndToEnd, TextCopiedAgainArrivesAgain) {
  TwoDevices devices{std::string(kPollInterval)};
  const std::size_t settled = devices.Server().Versions().size();
  const std::vector<Copy> copies = {
      {"x", true, testing::TextContent("x")},
      {"y", true, testing::TextContent("y")},
      {"x again", true, testing::TextContent("x")},
      {"closing text B to A", false, testing::TextContent("done")},
  };
  for (const Copy& copy : copies) ASSERT_NO_FATAL_FAILURE(CopyAndAwait(devices, copy));
  const std::vector<std::string> expected = {"device-a", "device-a", "device-a", "device-b"};
  EXPECT_EQ(SendersAfter(settled, devices.Server().Versions()), expected) << devices.Server().Log();
}

TEST(TwoDevicesEndToEnd, SurvivesAServerRestartAndStopsOnSigterm) {
  TwoDevices devices{std::string(kPollInterval)};
  constexpr std::string_view kConnectionError = "server connection error: ";
  const std::size_t errors_a = devices.A().CountLogged(kConnectionError);
  const std::size_t errors_b = devices.B().CountLogged(kConnectionError);

  devices.KillServer();
  ASSERT_TRUE(testing::WaitUntil([&] {
    return devices.A().CountLogged(kConnectionError) > errors_a &&
           devices.B().CountLogged(kConnectionError) > errors_b;
  })) << devices.A().Log()
      << devices.B().Log();
  devices.RestartServer();

  ASSERT_NO_FATAL_FAILURE(
      CopyAndAwait(devices, {"after restart A to B", true, testing::TextContent("back")}));
  ASSERT_NO_FATAL_FAILURE(
      CopyAndAwait(devices, {"after restart B to A", false, testing::TextContent("again")}));
  for (AgentDevice* device : {&devices.A(), &devices.B()}) {
    SCOPED_TRACE(device->Id());
    EXPECT_GT(device->CountLogged("received remote clipboard ("), 0U);
    EXPECT_EQ(device->Terminate(std::chrono::seconds(10)), 0) << device->Log();
    EXPECT_EQ(device->CountLogged("Quorel agent stopped"), 1U) << device->Log();
  }
}

}  // namespace
}  // namespace quorel
