/*
 * Tests how desktop settings become an agent configuration, and that a failure on the way reaches
 * the caller of the runner. ConfigFromSettings cleans up some values, copies others and consults
 * the environment when the settings name no device. Each test starts from WorkingSettings and
 * alters just the fields it is about.
 */
#include "startup/desktop_entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/identity.h"
#include "base/core/context.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::startup {
namespace {

using namespace std::chrono_literals;

TEST(ConfigFromSettingsTest, CopiesTheSettingsWithoutTrailingSlashes) {
  desktop::Settings settings = testing::WorkingSettings();
  // All trailing slashes go, not just one, and the spaces around the device identifier are
  // trimmed. The passphrase keeps its spaces, since trimming would yield a different passphrase.
  settings.server = "https://sync.example///";
  settings.device_id = "  desk-7 ";
  settings.priority = -3;
  settings.poll_interval = 750ms;
  settings.passphrase = " sealed ";
  // An empty environment is enough here because the settings already carry an identifier.
  const auto config = ConfigFromSettings(settings, {});
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->server, "https://sync.example");
  EXPECT_EQ(config->token, "token-1");
  EXPECT_EQ(config->name, "laptop");
  EXPECT_EQ(config->id, "desk-7");
  EXPECT_EQ(config->priority, -3);
  EXPECT_EQ(config->poll_interval, 750ms);
  EXPECT_EQ(config->passphrase, " sealed ");
}

TEST(ConfigFromSettingsTest, CarriesTheDirection) {
  for (const auto direction :
       {agent::SyncDirection::kBoth, agent::SyncDirection::kSendOnly, agent::SyncDirection::kReceiveOnly}) {
    desktop::Settings settings = testing::WorkingSettings();
    settings.direction = direction;
    const auto config = ConfigFromSettings(settings, {});
    ASSERT_TRUE(config) << config.error().Message();
    EXPECT_EQ(config->direction, direction);
  }
}

TEST(ConfigFromSettingsTest, ABlankIdentifierTakesTheStoredOne) {
  // The temporary home keeps the stored identifier out of the real user's directory.
  const testing::TempDir home;
  const base::Environment environment{{"HOME", home.Path()}};
  desktop::Settings settings = testing::WorkingSettings();
  // Spaces alone count as no identifier, the same as an empty text.
  settings.device_id = "   ";
  const auto config = ConfigFromSettings(settings, environment);
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_FALSE(config->id.empty());
  EXPECT_EQ(config->id, agent::LoadOrCreateId(environment).value()) << "the same on every run";
}

TEST(ConfigFromSettingsTest, AnIdentifierErrorReachesTheManagerThroughTheRunner) {
  desktop::Settings settings = testing::WorkingSettings();
  settings.device_id.clear();
  // With HOME empty there is no directory to keep an identifier in, so a missing one cannot be
  // replaced.
  const base::Environment no_home{{"HOME", ""}};
  const auto config = ConfigFromSettings(settings, no_home);
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().Message().starts_with("resolve config directory: ")) << config.error().Message();

  // The runner must return the configuration error word for word, without adding a prefix of its
  // own.
  const auto run = DesktopAgentRunner(no_home)(base::Context::Background(), settings);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(), config.error().Message());
}

}  // namespace
}  // namespace quorel::startup
