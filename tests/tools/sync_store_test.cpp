#include <gtest/gtest.h>

#include "sync_server/store.h"

namespace quorel::tools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SyncStoreTest : public ::testing::Test {
 protected:
  SyncStoreTest() : store_(Settings()) {}

  static StoreSettings Settings() {
    StoreSettings settings;
    settings.priority_window = seconds(2);
    settings.recent_window = seconds(60);
    settings.disabled = {"off"};
    return settings;
  }

  // A moment `offset` after the test's start, on both clocks.
  Moment At(base::Duration offset) const {
    // libc++ keeps the wall clock in microseconds.
    return {start_.steady + offset, start_.wall + std::chrono::duration_cast<WallTime::duration>(offset)};
  }

  void Greet(const std::string& id, std::int64_t priority, base::Duration when,
             std::optional<std::int64_t> acknowledged = std::nullopt) {
    const auto contact = store_.Contact(Hello{id, id + "-name", "linux", priority, acknowledged}, At(when));
    ASSERT_TRUE(contact) << contact.error().Message();
  }

  UploadResult UploadAs(const std::string& id, std::int64_t priority, base::Duration when,
                        bool changed = true, std::string kind = "text") {
    Greet(id, priority, when);
    return store_.AddUpload(id, priority,
                            Upload{std::move(kind), 1, R"({"kind":"text","text":"x"})", changed}, At(when));
  }

  Answer Ask(const std::string& id, base::Duration when, bool binary = true) const {
    return store_.AnswerFor({id, binary}, At(when));
  }

  Moment start_ = Moment::Now();
  SyncStore store_;
};

TEST_F(SyncStoreTest, UploadsGetGrowingVersionsAndReachOtherDevicesOnly) {
  Greet("b", 0, seconds(0));
  const auto first = UploadAs("a", 0, seconds(0));
  ASSERT_EQ(first.verdict, UploadVerdict::kAccepted);
  EXPECT_EQ(Ask("b", seconds(0)).pending, first.current);
  EXPECT_EQ(Ask("a", seconds(0)).pending, nullptr) << "a device is not handed its own item";

  // Many uploads within one millisecond still get strictly growing versions.
  std::int64_t last = first.current->version;
  for (int i = 0; i < 5; ++i) {
    const auto next = UploadAs(i % 2 ? "a" : "b", 0, seconds(0));
    ASSERT_EQ(next.verdict, UploadVerdict::kAccepted);
    EXPECT_GT(next.current->version, last);
    last = next.current->version;
  }
}

TEST_F(SyncStoreTest, VersionsStayAboveThoseOfAnEarlierRun) {
  const auto before = UploadAs("a", 0, seconds(0));
  SyncStore restarted(Settings());
  ASSERT_TRUE(restarted.Contact(Hello{"a", "a", "linux", 0, std::nullopt}, At(seconds(1))));
  const auto after = restarted.AddUpload("a", 0, Upload{"text", 1, "{}", true}, At(seconds(1)));
  EXPECT_GT(after.current->version, before.current->version);
}

TEST_F(SyncStoreTest, AcknowledgedVersionDecidesWhatIsPending) {
  const auto item = UploadAs("a", 0, seconds(0)).current;
  struct Case {
    std::string name;
    std::optional<std::int64_t> acknowledged;
    bool pending;
  };
  const Case cases[] = {
      {"nothing acknowledged", std::nullopt, true},
      {"older version", item->version - 1, true},
      {"this version", item->version, false},
      {"a version from before a restart", item->version + 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "device " + c.name;
    Greet(id, 0, seconds(1), c.acknowledged);
    EXPECT_EQ(Ask(id, seconds(1)).pending != nullptr, c.pending);
  }
}

TEST_F(SyncStoreTest, ContactReportsWhatChanged) {
  auto changes = store_.Contact(Hello{"a", "laptop", "darwin", 1, std::nullopt}, At(seconds(0)));
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->joined);
  changes = store_.Contact(Hello{"a", "laptop", "darwin", 1, 7}, At(seconds(1)));
  ASSERT_TRUE(changes);
  EXPECT_FALSE(changes->joined);
  EXPECT_FALSE(changes->renamed);
  EXPECT_EQ(changes->acknowledged, 7);
  changes = store_.Contact(Hello{"a", "laptop", "darwin", 1, 7}, At(seconds(2)));
  ASSERT_TRUE(changes);
  EXPECT_FALSE(changes->acknowledged) << "the same version again is no change";
  changes = store_.Contact(Hello{"a", "desk", "darwin", 2, std::nullopt}, At(seconds(3)));
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->renamed);
  EXPECT_FALSE(changes->acknowledged) << "a poll without a version keeps the acknowledged one";
  ASSERT_EQ(store_.Devices(At(seconds(3))).size(), 1u);
  EXPECT_EQ(store_.Devices(At(seconds(3)))[0].acknowledged, 7);
}

TEST_F(SyncStoreTest, StartUpSnapshotNeverReplacesTheSharedItem) {
  const auto first = UploadAs("a", 0, seconds(0), /*changed=*/false);
  EXPECT_EQ(first.verdict, UploadVerdict::kAccepted) << "a snapshot is taken while nothing is held";
  const auto snapshot = UploadAs("b", 9, seconds(10), /*changed=*/false);
  EXPECT_EQ(snapshot.verdict, UploadVerdict::kKeptSnapshot);
  EXPECT_EQ(snapshot.current, first.current);
  EXPECT_EQ(Ask("b", seconds(10)).pending, first.current) << "the new device gets the shared item instead";
  EXPECT_EQ(UploadAs("b", 9, seconds(11), /*changed=*/true).verdict, UploadVerdict::kAccepted);
}

TEST_F(SyncStoreTest, HigherPriorityWinsWithinTheWindow) {
  struct Case {
    std::string name;
    std::string device;
    std::int64_t priority;
    base::Duration after;
    UploadVerdict verdict;
  };
  const Case cases[] = {
      {"lower priority inside the window", "low", 1, milliseconds(1999), UploadVerdict::kKeptOutranked},
      {"lower priority after the window", "low", 1, seconds(2), UploadVerdict::kAccepted},
      {"equal priority inside the window", "peer", 5, milliseconds(10), UploadVerdict::kAccepted},
      {"higher priority inside the window", "top", 6, milliseconds(10), UploadVerdict::kAccepted},
      {"the same device again", "high", 5, milliseconds(10), UploadVerdict::kAccepted},
  };
  base::Duration clock = seconds(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock += seconds(10);
    const auto held = UploadAs("high", 5, clock);
    const auto result = UploadAs(c.device, c.priority, clock + c.after);
    EXPECT_EQ(result.verdict, c.verdict);
    if (c.verdict == UploadVerdict::kKeptOutranked) {
      EXPECT_EQ(result.current, held.current);
    }
  }
}

TEST_F(SyncStoreTest, SwitchedOffDeviceNeitherSendsNorReceives) {
  Greet("off", 100, seconds(0));
  const auto refused = UploadAs("off", 100, seconds(0));
  EXPECT_EQ(refused.verdict, UploadVerdict::kDisabled);
  EXPECT_EQ(refused.current, nullptr);
  UploadAs("a", 0, seconds(1));
  const Answer answer = Ask("off", seconds(1));
  EXPECT_FALSE(answer.enabled);
  EXPECT_FALSE(answer.selected);
  EXPECT_EQ(answer.pending, nullptr);
  EXPECT_TRUE(Ask("a", seconds(1)).selected) << "a switched-off device does not outrank others";
}

TEST_F(SyncStoreTest, SelectedIsTheHighestPriorityAmongDevicesSeenRecently) {
  Greet("high", 5, seconds(0));
  Greet("low", 1, seconds(30));
  EXPECT_TRUE(Ask("high", seconds(30)).selected);
  EXPECT_FALSE(Ask("low", seconds(30)).selected);
  EXPECT_FALSE(Ask("low", seconds(60)).selected) << "seen 60s ago still counts";
  EXPECT_TRUE(Ask("low", seconds(61)).selected) << "the higher device was not seen recently";
  store_.AddWaiting("high", 1);
  EXPECT_FALSE(Ask("low", seconds(61)).selected) << "a device whose poll is held counts as seen";
  store_.AddWaiting("high", -1);
  Greet("peer", 1, seconds(61));
  EXPECT_TRUE(Ask("low", seconds(61)).selected) << "equal priorities are all selected";
  EXPECT_TRUE(Ask("peer", seconds(61)).selected);
}

TEST_F(SyncStoreTest, DevicesWithoutBinarySupportGetTextItemsOnly) {
  Greet("old", 0, seconds(0));
  UploadAs("a", 0, seconds(0), true, "image");
  EXPECT_EQ(Ask("old", seconds(0), /*binary=*/false).pending, nullptr);
  EXPECT_NE(Ask("old", seconds(0), /*binary=*/true).pending, nullptr);
  UploadAs("a", 0, seconds(1), true, "text");
  EXPECT_NE(Ask("old", seconds(1), /*binary=*/false).pending, nullptr);
}

TEST_F(SyncStoreTest, DevicesAreListedByPriorityThenName) {
  Greet("c", 1, seconds(0));
  Greet("a", 1, seconds(0));
  Greet("b", 7, seconds(0));
  const auto devices = store_.Devices(At(seconds(0)));
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].id, "b");
  EXPECT_EQ(devices[1].id, "a");
  EXPECT_EQ(devices[2].id, "c");
  EXPECT_TRUE(devices[0].selected);
  EXPECT_FALSE(devices[1].selected);
}

TEST_F(SyncStoreTest, DevicesNotSeenForLongAreForgotten) {
  StoreSettings settings = Settings();
  settings.forget_after = std::chrono::hours(1);
  store_ = SyncStore(settings);
  UploadAs("a", 0, seconds(0));
  Greet("b", 0, seconds(0), store_.Current()->version);
  Greet("gone", 0, seconds(0));
  store_.AddWaiting("b", 1);  // b's poll is held the whole time
  Greet("c", 0, std::chrono::minutes(30));
  const auto later = At(std::chrono::minutes(61));
  std::vector<std::string> listed;
  for (const DeviceView& device : store_.Devices(later)) listed.push_back(device.id);
  EXPECT_EQ(listed, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(store_.DeviceCount(later), 2u);
  EXPECT_EQ(store_.NameOf("gone", later), std::nullopt);
  EXPECT_EQ(store_.NameOf("c", later), "c-name");
  const auto back = store_.Contact(Hello{"gone", "gone-name", "linux", 0, std::nullopt}, later);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->joined) << "a forgotten device starts afresh";
  EXPECT_EQ(store_.AnswerFor({"b", true}, later).pending, nullptr)
      << "a waiting device keeps what it acknowledged";
}

TEST_F(SyncStoreTest, NewDevicesBeyondTheLimitAreRefusedUntilOthersAreForgotten) {
  StoreSettings settings = Settings();
  settings.max_devices = 2;
  settings.forget_after = std::chrono::hours(1);
  store_ = SyncStore(settings);
  Greet("a", 0, seconds(0));
  Greet("b", 0, seconds(0));
  const auto refused = store_.Contact(Hello{"c", "c", "linux", 0, std::nullopt}, At(seconds(1)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "too many devices: this server keeps at most 2");
  EXPECT_EQ(store_.DeviceCount(At(seconds(1))), 2u) << "nothing is recorded for the refused device";
  Greet("a", 0, std::chrono::minutes(30));
  ASSERT_TRUE(store_.Contact(Hello{"c", "c", "linux", 0, std::nullopt}, At(std::chrono::minutes(61))))
      << "b's place is free once it is forgotten";
  const auto full = store_.Contact(Hello{"d", "d", "linux", 0, std::nullopt}, At(std::chrono::minutes(61)));
  EXPECT_FALSE(full) << "a, seen at 30 minutes, is still known";
}

}  // namespace
}  // namespace quorel::tools
