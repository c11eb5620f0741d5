#include <gtest/gtest.h>

#include "sync_server/store.h"

namespace quorel::tools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SyncStoreTest : public ::testing::Test {
 protected:
  SyncStoreTest() : store_(settings()) {}

  static StoreSettings settings() {
    StoreSettings settings;
    settings.priority_window = seconds(2);
    settings.recent_window = seconds(60);
    settings.disabled = {"off"};
    return settings;
  }

  // A moment `offset` after the test's start, on both clocks.
  Moment at(base::Duration offset) const {
    // libc++ keeps the wall clock in microseconds.
    return {start_.steady + offset, start_.wall + std::chrono::duration_cast<WallTime::duration>(offset)};
  }

  void hello(const std::string& id, std::int64_t priority, base::Duration when,
             std::optional<std::int64_t> acknowledged = std::nullopt) {
    store_.contact(Hello{id, id + "-name", "linux", priority, acknowledged}, at(when));
  }

  UploadResult upload(const std::string& id, std::int64_t priority, base::Duration when, bool changed = true,
                      std::string kind = "text") {
    hello(id, priority, when);
    return store_.upload(id, priority, Upload{std::move(kind), 1, R"({"kind":"text","text":"x"})", changed},
                         at(when));
  }

  Answer ask(const std::string& id, base::Duration when, bool binary = true) const {
    return store_.answer({id, binary}, at(when));
  }

  Moment start_ = Moment::now();
  SyncStore store_;
};

TEST_F(SyncStoreTest, UploadsGetGrowingVersionsAndReachOtherDevicesOnly) {
  hello("b", 0, seconds(0));
  const auto first = upload("a", 0, seconds(0));
  ASSERT_EQ(first.verdict, UploadVerdict::accepted);
  EXPECT_EQ(ask("b", seconds(0)).pending, first.current);
  EXPECT_EQ(ask("a", seconds(0)).pending, nullptr) << "a device is not handed its own item";

  // Many uploads within one millisecond still get strictly growing versions.
  std::int64_t last = first.current->version;
  for (int i = 0; i < 5; ++i) {
    const auto next = upload(i % 2 ? "a" : "b", 0, seconds(0));
    ASSERT_EQ(next.verdict, UploadVerdict::accepted);
    EXPECT_GT(next.current->version, last);
    last = next.current->version;
  }
}

TEST_F(SyncStoreTest, VersionsStayAboveThoseOfAnEarlierRun) {
  const auto before = upload("a", 0, seconds(0));
  SyncStore restarted(settings());
  restarted.contact(Hello{"a", "a", "linux", 0, std::nullopt}, at(seconds(1)));
  const auto after = restarted.upload("a", 0, Upload{"text", 1, "{}", true}, at(seconds(1)));
  EXPECT_GT(after.current->version, before.current->version);
}

TEST_F(SyncStoreTest, AcknowledgedVersionDecidesWhatIsPending) {
  const auto item = upload("a", 0, seconds(0)).current;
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
    hello(id, 0, seconds(1), c.acknowledged);
    EXPECT_EQ(ask(id, seconds(1)).pending != nullptr, c.pending);
  }
}

TEST_F(SyncStoreTest, ContactReportsWhatChanged) {
  auto changes = store_.contact(Hello{"a", "laptop", "darwin", 1, std::nullopt}, at(seconds(0)));
  EXPECT_TRUE(changes.joined);
  changes = store_.contact(Hello{"a", "laptop", "darwin", 1, 7}, at(seconds(1)));
  EXPECT_FALSE(changes.joined);
  EXPECT_FALSE(changes.renamed);
  EXPECT_EQ(changes.acknowledged, 7);
  changes = store_.contact(Hello{"a", "laptop", "darwin", 1, 7}, at(seconds(2)));
  EXPECT_FALSE(changes.acknowledged) << "the same version again is no change";
  changes = store_.contact(Hello{"a", "desk", "darwin", 2, std::nullopt}, at(seconds(3)));
  EXPECT_TRUE(changes.renamed);
  EXPECT_FALSE(changes.acknowledged) << "a poll without a version keeps the acknowledged one";
  ASSERT_EQ(store_.devices(at(seconds(3))).size(), 1u);
  EXPECT_EQ(store_.devices(at(seconds(3)))[0].acknowledged, 7);
}

TEST_F(SyncStoreTest, StartUpSnapshotNeverReplacesTheSharedItem) {
  const auto first = upload("a", 0, seconds(0), /*changed=*/false);
  EXPECT_EQ(first.verdict, UploadVerdict::accepted) << "a snapshot is taken while nothing is held";
  const auto snapshot = upload("b", 9, seconds(10), /*changed=*/false);
  EXPECT_EQ(snapshot.verdict, UploadVerdict::kept_snapshot);
  EXPECT_EQ(snapshot.current, first.current);
  EXPECT_EQ(ask("b", seconds(10)).pending, first.current) << "the new device gets the shared item instead";
  EXPECT_EQ(upload("b", 9, seconds(11), /*changed=*/true).verdict, UploadVerdict::accepted);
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
      {"lower priority inside the window", "low", 1, milliseconds(1999), UploadVerdict::kept_outranked},
      {"lower priority after the window", "low", 1, seconds(2), UploadVerdict::accepted},
      {"equal priority inside the window", "peer", 5, milliseconds(10), UploadVerdict::accepted},
      {"higher priority inside the window", "top", 6, milliseconds(10), UploadVerdict::accepted},
      {"the same device again", "high", 5, milliseconds(10), UploadVerdict::accepted},
  };
  base::Duration clock = seconds(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock += seconds(10);
    const auto held = upload("high", 5, clock);
    const auto result = upload(c.device, c.priority, clock + c.after);
    EXPECT_EQ(result.verdict, c.verdict);
    if (c.verdict == UploadVerdict::kept_outranked) {
      EXPECT_EQ(result.current, held.current);
    }
  }
}

TEST_F(SyncStoreTest, SwitchedOffDeviceNeitherSendsNorReceives) {
  hello("off", 100, seconds(0));
  const auto refused = upload("off", 100, seconds(0));
  EXPECT_EQ(refused.verdict, UploadVerdict::disabled);
  EXPECT_EQ(refused.current, nullptr);
  upload("a", 0, seconds(1));
  const Answer answer = ask("off", seconds(1));
  EXPECT_FALSE(answer.enabled);
  EXPECT_FALSE(answer.selected);
  EXPECT_EQ(answer.pending, nullptr);
  EXPECT_TRUE(ask("a", seconds(1)).selected) << "a switched-off device does not outrank others";
}

TEST_F(SyncStoreTest, SelectedIsTheHighestPriorityAmongDevicesSeenRecently) {
  hello("high", 5, seconds(0));
  hello("low", 1, seconds(30));
  EXPECT_TRUE(ask("high", seconds(30)).selected);
  EXPECT_FALSE(ask("low", seconds(30)).selected);
  EXPECT_FALSE(ask("low", seconds(60)).selected) << "seen 60s ago still counts";
  EXPECT_TRUE(ask("low", seconds(61)).selected) << "the higher device was not seen recently";
  store_.add_waiting("high", 1);
  EXPECT_FALSE(ask("low", seconds(61)).selected) << "a device whose poll is held counts as seen";
  store_.add_waiting("high", -1);
  hello("peer", 1, seconds(61));
  EXPECT_TRUE(ask("low", seconds(61)).selected) << "equal priorities are all selected";
  EXPECT_TRUE(ask("peer", seconds(61)).selected);
}

TEST_F(SyncStoreTest, DevicesWithoutBinarySupportGetTextItemsOnly) {
  hello("old", 0, seconds(0));
  upload("a", 0, seconds(0), true, "image");
  EXPECT_EQ(ask("old", seconds(0), /*binary=*/false).pending, nullptr);
  EXPECT_NE(ask("old", seconds(0), /*binary=*/true).pending, nullptr);
  upload("a", 0, seconds(1), true, "text");
  EXPECT_NE(ask("old", seconds(1), /*binary=*/false).pending, nullptr);
}

TEST_F(SyncStoreTest, DevicesAreListedByPriorityThenName) {
  hello("c", 1, seconds(0));
  hello("a", 1, seconds(0));
  hello("b", 7, seconds(0));
  const auto devices = store_.devices(at(seconds(0)));
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].id, "b");
  EXPECT_EQ(devices[1].id, "a");
  EXPECT_EQ(devices[2].id, "c");
  EXPECT_TRUE(devices[0].selected);
  EXPECT_FALSE(devices[1].selected);
}

}  // namespace
}  // namespace quorel::tools
