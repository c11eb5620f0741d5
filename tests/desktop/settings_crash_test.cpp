// The settings file under a saver killed with SIGKILL at random points of its saves: every
// look at the file, during the saves and after each kill, finds one whole record with mode
// 0600 and never an older one than before, and what a kill leaves behind never hinders the
// next save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/joining_thread.h"
#include "base/core/process.h"
#include "desktop/settings.h"
#include "fakes/tools/saved_records.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::SavedRecord;
using testing::SavedRecordIndex;
using testing::TempDir;

constexpr int kRounds = 20;
// The saver stops by itself after this many saves, so a test that fails to kill it still ends.
constexpr int kSaverLimit = 100000;

class SettingsCrashTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string File() const { return home_.File("config/quorel/config.json"); }

  // Runs the saver for run `tag` until it is cancelled, which kills it with SIGKILL.
  [[nodiscard]] base::Result<std::string> RunSaver(const base::Context& ctx, const std::string& tag) const {
    base::ProcessSpec saver;
    saver.path = testing::TestTool("settings_saver");
    saver.args = {tag, std::to_string(kSaverLimit)};
    saver.capture_stdout = false;
    saver.env = environment_.Entries();
    return base::RunProcess(ctx, saver);
  }

  // The index of the whole record of run `tag` the file holds, -1 for a whole record of the
  // run before; a failure for anything else.
  [[nodiscard]] std::optional<std::int64_t> ReadRecord(const std::string& tag,
                                                       const std::string& previous) const {
    struct stat info {};
    EXPECT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const auto settings = LoadSettings(environment_);
    if (!settings) {
      ADD_FAILURE() << settings.error().Message();
      return std::nullopt;
    }
    if (const auto index = SavedRecordIndex(*settings, tag)) return index;
    if (SavedRecordIndex(*settings, previous)) return -1;
    ADD_FAILURE() << "not a whole record: " << settings->name;
    return std::nullopt;
  }

  TempDir home_;
  base::Environment environment_{{"HOME", home_.Path()}, {"XDG_CONFIG_HOME", home_.File("config")}};
};

TEST_F(SettingsCrashTest, KilledSaverLeavesOneWholeRecord) {
  // A fixed seed: a failure repeats with the same kill points.
  std::mt19937 random(0x5e77);
  ASSERT_TRUE(SaveSettings(environment_, SavedRecord("start", 0)));
  std::string previous = "start";
  int leftovers = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const std::string tag = "r" + std::to_string(round);
    const std::int64_t target = std::uniform_int_distribution<std::int64_t>(1, 999)(random);
    base::CancelScope scope(base::Context::Background());
    base::Result<std::string> outcome;
    std::int64_t seen = -1;
    bool whole = true;
    bool reached = false;
    std::atomic<bool> ended = false;
    {
      base::JoiningThread saver([&] {
        outcome = RunSaver(scope.GetContext(), tag);
        ended = true;
      });
      reached = testing::WaitUntil(
          [&] {
            const auto index = ReadRecord(tag, previous);
            whole = whole && index && *index >= seen;
            if (index) seen = *index;
            return !whole || seen >= target || ended;
          },
          60s);
      scope.Cancel();
    }
    ASSERT_TRUE(whole) << "the file went back to an older record or held no whole one";
    ASSERT_TRUE(reached) << "the saver did not reach save " << target;
    ASSERT_FALSE(outcome) << "the saver ended by itself";
    ASSERT_TRUE(outcome.error().IsCancellation()) << outcome.error().Message();

    const auto after = ReadRecord(tag, previous);
    ASSERT_TRUE(after);
    EXPECT_GE(*after, seen);
    if (std::filesystem::exists(File() + ".tmp")) ++leftovers;
    previous = tag;
  }

  // Whatever the last kill left, a save succeeds and leaves exactly its record.
  ASSERT_TRUE(SaveSettings(environment_, SavedRecord("end", 7)));
  EXPECT_EQ(ReadRecord("end", previous), 7);
  EXPECT_FALSE(std::filesystem::exists(File() + ".tmp"));
  RecordProperty("temporary_files_left_by_kills", leftovers);
}

}  // namespace
}  // namespace quorel::desktop
