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

protocol::Content image(std::string data, std::string mime, std::string name) {
  return testing::binaryContent("image", std::move(name), std::move(mime), std::move(data));
}

protocol::Content file(std::string name, std::string data) {
  return testing::binaryContent("file", std::move(name), "application/octet-stream", std::move(data));
}

// Copies on the source device and waits until the other device's clipboard holds the item.
void copyAndAwait(TwoDevices& devices, const Copy& copy) {
  SCOPED_TRACE(copy.what);
  AgentDevice& source = copy.from_a ? devices.a() : devices.b();
  AgentDevice& target = copy.from_a ? devices.b() : devices.a();
  ASSERT_TRUE(source.clipboard().Write(base::Context::background(), copy.content));
  ASSERT_TRUE(testing::wait_until([&] { return target.holds(copy.content); }, kArrivalLimit))
      << "source log:\n"
      << source.log() << "\ntarget log:\n"
      << target.log() << "\nserver log:\n"
      << devices.server().log();
}

// The senders of the versions given out after the first `settled` ones.
std::vector<std::string> sendersAfter(std::size_t settled, const std::vector<ServedVersion>& versions) {
  std::vector<std::string> senders;
  for (std::size_t i = settled; i < versions.size(); ++i) senders.push_back(versions[i].device_id);
  return senders;
}

TEST(TwoDevicesEndToEnd, EveryKindTravelsBothWaysWithoutEcho) {
  TwoDevices devices{std::string(kPollInterval)};
  const std::size_t settled = devices.server().versions().size();
  const std::vector<Copy> copies = {
      {"text A to B", true, testing::textContent("from a: hello")},
      {"text B to A", false, testing::textContent("from b: \xc3\xa9t\xc3\xa9")},
      {"PNG A to B", true, image(testing::pngImage(16, 8, 1), "image/png", "clipboard.png")},
      {"PNG B to A", false, image(testing::pngImage(8, 16, 2), "image/png", "clipboard.png")},
      {"TIFF A to B", true, image(testing::tiffImage(12, 10, 3), "image/tiff", "clipboard.tiff")},
      {"TIFF B to A", false, image(testing::tiffImage(10, 12, 4), "image/tiff", "clipboard.tiff")},
      {"file A to B", true, file("report.bin", testing::pngImage(40, 40, 5))},
      {"file B to A", false, file("notes.bin", std::string("line one\nline two\n\0end", 23))},
      {"closing text A to B", true, testing::textContent("last one")},
  };
  std::vector<std::string> expected;
  for (const Copy& copy : copies) {
    ASSERT_NO_FATAL_FAILURE(copyAndAwait(devices, copy));
    expected.push_back(copy.from_a ? devices.a().id() : devices.b().id());
  }
  EXPECT_EQ(sendersAfter(settled, devices.server().versions()), expected) << devices.server().log();
}

TEST(TwoDevicesEndToEnd, TextCopiedAgainArrivesAgain) {
  TwoDevices devices{std::string(kPollInterval)};
  const std::size_t settled = devices.server().versions().size();
  const std::vector<Copy> copies = {
      {"x", true, testing::textContent("x")},
      {"y", true, testing::textContent("y")},
      {"x again", true, testing::textContent("x")},
      {"closing text B to A", false, testing::textContent("done")},
  };
  for (const Copy& copy : copies) ASSERT_NO_FATAL_FAILURE(copyAndAwait(devices, copy));
  const std::vector<std::string> expected = {"device-a", "device-a", "device-a", "device-b"};
  EXPECT_EQ(sendersAfter(settled, devices.server().versions()), expected) << devices.server().log();
}

TEST(TwoDevicesEndToEnd, SurvivesAServerRestartAndStopsOnSigterm) {
  TwoDevices devices{std::string(kPollInterval)};
  constexpr std::string_view connectionError = "server connection error: ";
  const std::size_t errors_a = devices.a().countLogged(connectionError);
  const std::size_t errors_b = devices.b().countLogged(connectionError);

  devices.killServer();
  ASSERT_TRUE(testing::wait_until([&] {
    return devices.a().countLogged(connectionError) > errors_a &&
           devices.b().countLogged(connectionError) > errors_b;
  })) << devices.a().log()
      << devices.b().log();
  devices.restartServer();

  ASSERT_NO_FATAL_FAILURE(
      copyAndAwait(devices, {"after restart A to B", true, testing::textContent("back")}));
  ASSERT_NO_FATAL_FAILURE(
      copyAndAwait(devices, {"after restart B to A", false, testing::textContent("again")}));
  for (AgentDevice* device : {&devices.a(), &devices.b()}) {
    SCOPED_TRACE(device->id());
    EXPECT_GT(device->countLogged("received remote clipboard ("), 0U);
    EXPECT_EQ(device->terminate(std::chrono::seconds(10)), 0) << device->log();
    EXPECT_EQ(device->countLogged("Quorel agent stopped"), 1U) << device->log();
  }
}

}  // namespace
}  // namespace quorel
