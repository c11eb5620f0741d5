#include "clipboard/received_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core/fs.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using namespace std::chrono_literals;
using quorel::testing::TempDir;
using WallTime = std::chrono::system_clock::time_point;

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

Content FileItem(std::string data, std::string name) {
  return Content{.kind = "file", .data = base::Bytes(std::move(data)), .name = std::move(name)};
}

// The store of this user, found through HOME.
class UserReceivedStoreTest : public ::testing::Test {
 protected:
  std::string CacheDir() const { return base::UserCacheDir(env_).value(); }
  std::string ReceivedDir() const { return base::JoinPath({CacheDir(), "quorel", "received"}); }

  TempDir dir_;
  const base::Environment env_{{"HOME", dir_.File("home")}};
};

TEST_F(UserReceivedStoreTest, StoresDataInItsOwnDirectory) {
  const Content item{
      .kind = "file", .data = base::Bytes("pdf bytes"), .mime = "application/pdf", .name = "report.pdf"};
  auto path = ReceivedStore::ForUser(env_).value().Materialize(item);
  ASSERT_TRUE(path) << path.error().Message();

  const std::string item_dir = base::DirName(*path);
  EXPECT_EQ(base::DirName(item_dir), ReceivedDir());
  EXPECT_EQ(base::BaseName(*path), "report.pdf");
  const std::string stamp = base::BaseName(item_dir);
  ASSERT_FALSE(stamp.empty());
  EXPECT_NE(stamp[0], '0');
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;

  EXPECT_EQ(base::ReadFile(*path).value(), "pdf bytes");
  EXPECT_EQ(ModeOf(*path), 0600u);
  for (const std::string& d : {item_dir, ReceivedDir(), base::DirName(ReceivedDir())})
    EXPECT_EQ(ModeOf(d), 0700u) << d;
}

TEST_F(UserReceivedStoreTest, ExistingDirectoriesKeepTheirMode) {
  ASSERT_TRUE(base::MakeDirs(base::JoinPath({CacheDir(), "quorel"}), 0755));
  ASSERT_EQ(::chmod(base::JoinPath({CacheDir(), "quorel"}).c_str(), 0755), 0);
  ASSERT_TRUE(ReceivedStore::ForUser(env_).value().Materialize(Content{.kind = "file", .name = "a"}));
  EXPECT_EQ(ModeOf(base::JoinPath({CacheDir(), "quorel"})), 0755u);
  EXPECT_EQ(ModeOf(ReceivedDir()), 0700u);
}

TEST_F(UserReceivedStoreTest, FailsWithoutHome) {
  const base::Environment no_home{{"HOME", ""}};
  auto store = ReceivedStore::ForUser(no_home);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), base::UserCacheDir(no_home).error().Message());

  bool placed = false;
  auto written = PlaceReceived(no_home, FileItem("x", "a"), [&](const std::string&) -> base::Status {
    placed = true;
    return {};
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Message(), store.error().Message());
  EXPECT_FALSE(placed);
}

// A store under a temporary root whose clock the test sets.
class ReceivedStoreTest : public ::testing::Test {
 protected:
  [[nodiscard]] ReceivedStore Store(ReceivedRetention retention = {}) const {
    return ReceivedStore(root_, retention, [this] { return now_; });
  }

  // Names of the entries under the root, sorted.
  [[nodiscard]] std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  TempDir dir_;
  std::string root_ = dir_.File("received");
  WallTime now_ = WallTime(1'700'000'000s);
};

TEST_F(ReceivedStoreTest, ItemDirectoryIsNamedByTheClockInNanoseconds) {
  auto first = Store().Materialize(FileItem("first", "same.txt"));
  auto second = Store().Materialize(FileItem("second", "same.txt"));
  ASSERT_TRUE(first && second);
  // Stored in the same nanosecond: the second takes the next free stamp.
  EXPECT_EQ(*first, root_ + "/1700000000000000000/same.txt");
  EXPECT_EQ(*second, root_ + "/1700000000000000001/same.txt");
  EXPECT_EQ(base::ReadFile(*first).value(), "first");
  EXPECT_EQ(base::ReadFile(*second).value(), "second");
}

TEST_F(ReceivedStoreTest, NamesNeverLeaveTheItemDirectory) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "quorel-file"},
      {".", "quorel-file"},
      {"..", "quorel-file"},
      {"///", "quorel-file"},
      {"../../escape.txt", "escape.txt"},
      {"..\\..\\escape.txt", "escape.txt"},
      {"/etc/passwd", "passwd"},
      {std::string(300, 'n') + ".txt", std::string(251, 'n') + ".txt"},
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    auto path = Store().Materialize(FileItem("x", name));
    ASSERT_TRUE(path) << path.error().Message();
    EXPECT_EQ(base::BaseName(*path), stored);
    EXPECT_EQ(base::DirName(base::DirName(*path)), root_);
  }
}

TEST_F(ReceivedStoreTest, EmptyDataGivesEmptyFile) {
  auto path = Store().Materialize(Content{.kind = "image", .mime = "image/png", .name = "blank.png"});
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(base::ReadFile(*path).value(), "");
}

// A file that cannot be written (here its path would pass the system's length limit while its
// directory's does not) leaves no directory behind.
TEST_F(ReceivedStoreTest, FailedFileWriteLeavesNoDirectory) {
  std::string deep = dir_.File("deep");
  while (deep.size() < 3950) deep += "/" + std::string(std::min<std::size_t>(99, 3950 - deep.size()), 'd');
  const ReceivedStore deep_store(deep);
  auto path = deep_store.Materialize(FileItem("x", std::string(200, 'n')));
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().Message().find("file name too long"), std::string::npos) << path.error().Message();
  EXPECT_TRUE(std::filesystem::is_empty(deep));
}

TEST_F(ReceivedStoreTest, PruneKeepsTheNewestItemsOfTheLastDayAndAlwaysTheKeptOne) {
  struct Case {
    std::string label;
    std::vector<std::chrono::minutes> ages;  // of the stored items, in storing order
    std::size_t keep;                        // index of the item the clipboard refers to
    std::vector<std::size_t> remaining;
  };
  const Case cases[] = {
      {"newest three", {5min, 4min, 3min, 2min, 1min, 0min}, 5, {3, 4, 5}},
      {"older than a day", {25h, 24h + 1min, 24h, 1min}, 3, {2, 3}},
      {"kept item though oldest", {50h, 3min, 2min, 1min, 0min}, 0, {0, 2, 3, 4}},
      {"kept item though beyond the count", {4min, 3min, 2min, 1min, 0min}, 1, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(root_);
    const WallTime start = now_;
    std::vector<std::string> stored;
    for (const auto age : c.ages) {
      now_ = start - age;
      stored.push_back(Store().Materialize(FileItem("x", "f")).value());
    }
    now_ = start;
    Store({.items = 3, .age = 24h}).Prune(stored[c.keep]);

    std::vector<std::string> want;
    for (const std::size_t i : c.remaining) want.push_back(base::BaseName(base::DirName(stored[i])));
    std::ranges::sort(want);
    EXPECT_EQ(Entries(), want);
  }
}

TEST_F(ReceivedStoreTest, PruneLeavesEntriesThatAreNotItemsAlone) {
  ASSERT_TRUE(base::MakeDirs(root_ + "/tmp", 0700));
  ASSERT_TRUE(base::MakeDirs(root_ + "/0123", 0700));
  ASSERT_TRUE(base::MakeDirs(root_ + "/12ab", 0700));
  ASSERT_TRUE(base::WriteFile(root_ + "/notes.txt", "mine", 0600));
  const auto old = Store().Materialize(FileItem("old", "f")).value();
  now_ += 1s;
  const auto kept = Store().Materialize(FileItem("new", "f")).value();
  Store({.items = 1}).Prune(kept);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"0123", "12ab", "1700000001000000000", "notes.txt", "tmp"}));
  EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(ReceivedStoreTest, PlacingPrunesAfterSuccessOnly) {
  const ReceivedStore bounded = Store({.items = 1});
  std::vector<std::string> placed;
  const auto put = [&](base::Status result) {
    return [&placed, result](const std::string& path) {
      EXPECT_EQ(base::ReadFile(path).value_or("?"), "data");
      placed.push_back(path);
      return result;
    };
  };
  ASSERT_TRUE(bounded.Place(FileItem("data", "a"), put({})));
  now_ += 1s;
  ASSERT_TRUE(bounded.Place(FileItem("data", "b"), put({})));
  EXPECT_FALSE(std::filesystem::exists(placed[0]));
  EXPECT_TRUE(std::filesystem::exists(placed[1]));

  now_ += 1s;
  auto failed = bounded.Place(FileItem("data", "c"), put(base::Fail("exit status 1")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "exit status 1");
  // The clipboard still refers to the item placed before; the failed one's copy stays too.
  EXPECT_TRUE(std::filesystem::exists(placed[1]));
  EXPECT_TRUE(std::filesystem::exists(placed[2]));
}

}  // namespace
}  // namespace quorel::clipboard
