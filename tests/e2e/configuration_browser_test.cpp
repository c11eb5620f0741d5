// The configuration page in a real browser: headless Chromium, driven by playwright-core from
// tests/e2e/browser, opens the site's public address, lands on the page, saves a configuration
// and then submits a priority out of range. Screenshots stay in <build>/screenshots.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/core/process.h"
#include "desktop/site/local_ui.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;

constexpr std::string_view kChromium = "/usr/bin/chromium";
// Drive recognises this status by the error text "exit status 77" and does not report it as a
// failure; the test then decides from launchError whether to skip.
constexpr int kChromiumCannotRun = 77;
const std::string kBrowserDir = QUOREL_SOURCE_DIR "/tests/e2e/browser";
const std::string kScreenshotDir = QUOREL_BINARY_DIR "/screenshots";

// The token and name are set here so that the page's initial fields can be told from the values
// the browser types later. The remaining initial values, such as priority 50, come from
// WorkingSettings.
Settings Initial() {
  Settings settings = quorel::testing::WorkingSettings();
  settings.token = "initial-token";
  settings.name = "Initial laptop";
  return settings;
}

// Makes every member comparable as text: a string comes back without quotes, anything else as its
// JSON, so true gives "true" and an empty array "[]". A missing key, or a value that is not an
// object, gives "<missing>", while an explicit null gives "null".
std::string Text(const json::value& value, std::string_view key) {
  const auto* object = value.if_object();
  const auto* member = object ? object->if_contains(key) : nullptr;
  if (member == nullptr) return "<missing>";
  if (const auto* string = member->if_string()) return std::string(*string);
  return json::serialize(*member);
}

// Never throws for a missing or broken result. An absent file reads as empty text, which does not
// parse, and so becomes an object whose "failure" is "no result: ", the same key the test checks
// for the script's own failures.
json::value ReadResult(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  boost::system::error_code error;
  json::value value = json::parse(content.str(), error);
  return error ? json::value(json::object{{"failure", "no result: " + content.str()}}) : value;
}

class ConfigurationBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without Chromium skips the test, but a missing playwright-core below fails it,
    // since the setup script can install that.
    if (!fs::exists(kChromium))
      GTEST_SKIP() << "Chromium cannot run here: " << kChromium << " is not installed";
    ASSERT_TRUE(fs::exists(kBrowserDir + "/node_modules/playwright-core"))
        << "playwright-core is missing: run scripts/setup (npm ci in tests/e2e/browser)";
    auto ui = NewLocalUi(Initial(),
                         [this](Settings next) {
                           // The lock lets the callback run on another thread than the test body,
                           // which reads the list through Saved().
                           std::lock_guard lock(mutex_);
                           saved_.push_back(next);
                           return base::Status();
                         },
                         {.port = 0});
    ASSERT_TRUE(ui) << ui.error().Message();
    ui_ = std::move(*ui);
    fs::create_directories(kScreenshotDir);
  }

  // Runs the browser script; the JSON it wrote.
  json::value Drive() {
    // Port 0 was asked for in SetUp, so the address has to be built from the port ui_ reports.
    base::ProcessSpec command;
    command.path = "node";
    command.args = {kBrowserDir + "/configuration_page.mjs", fmt::format("http://127.0.0.1:{}", ui_->Port()),
                    kScreenshotDir, home_.File("chromium-profile"), home_.File("result.json")};
    command.capture_stdout = false;
    command.timeout = 120s;
    // The browser's profile, configuration and cache all go under the temporary home, away from
    // those of the user running the tests.
    command.env = {"HOME=" + home_.Path(), "XDG_CONFIG_HOME=" + home_.File("config"),
                   "XDG_CACHE_HOME=" + home_.File("cache")};
    const auto ran = base::RunProcess(base::Context::Background(), command);
    // The result is read before the exit is judged, because a script that failed may still have
    // written its reason, which goes into the message below.
    json::value result = ReadResult(home_.File("result.json"));
    if (!ran && ran.error().Message() != fmt::format("exit status {}", kChromiumCannotRun)) {
      ADD_FAILURE() << "browser script: " << ran.error().Message() << ": " << Text(result, "failure");
    }
    return result;
  }

  std::vector<Settings> Saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

  quorel::testing::TempDir home_;
  std::mutex mutex_;
  std::vector<Settings> saved_;
  // Declared last so that it is released first: its callback uses mutex_ and saved_, which must
  // outlive it.
  std::shared_ptr<LocalUi> ui_;
};

TEST_F(ConfigurationBrowserTest, UserSavesTheFormAndSeesTheNotices) {
  const json::value result = Drive();
  // This check comes before the one on "failure", so that a browser that cannot start skips the
  // test instead of failing it.
  if (Text(result, "launchError") != "<missing>") {
    GTEST_SKIP() << "Chromium cannot run here: " << Text(result, "launchError");
  }
  // Must stop the test here on failure: the result.at() calls below throw when a section is
  // absent.
  ASSERT_EQ(Text(result, "failure"), "<missing>");

  const std::string page = ui_->URL().substr(ui_->URL().find('/', 7));
  EXPECT_EQ(Text(result, "landedPath"), page);
  EXPECT_EQ(Text(result, "title"), "Quorel 配置");
  const json::value& initial_fields = result.at("initial");
  EXPECT_EQ(Text(initial_fields, "server"), "https://sync.example");
  EXPECT_EQ(Text(initial_fields, "token"), "initial-token");
  EXPECT_EQ(Text(initial_fields, "name"), "Initial laptop");
  EXPECT_EQ(Text(initial_fields, "priority"), "50");
  EXPECT_EQ(Text(initial_fields, "pollInterval"), "2");
  EXPECT_EQ(Text(initial_fields, "autostart"), "true");
  EXPECT_EQ(Text(result.at("wideLayout"), "cardPadding"), "32px");
  EXPECT_EQ(Text(result.at("wideLayout"), "columns"), "2");
  // The card stops growing at 620 pixels; the page's accent is the button's colour.
  EXPECT_EQ(Text(result.at("wideLayout"), "cardWidth"), "620");
  EXPECT_EQ(Text(result.at("wideLayout"), "buttonColor"), "rgb(49, 95, 73)");

  EXPECT_EQ(Text(result, "savedQuery"), "?saved=1");
  EXPECT_EQ(Text(result, "savedNotice"), "设置已保存，Quorel 正在后台同步。");
  const json::value& saved_fields = result.at("saved");
  EXPECT_EQ(Text(saved_fields, "server"), "https://sync.example.org");
  // The page counts in seconds and Settings in milliseconds, so this 1.5 is the 1500ms expected in
  // the saved settings below.
  EXPECT_EQ(Text(saved_fields, "pollInterval"), "1.5");
  EXPECT_EQ(Text(saved_fields, "autostart"), "false");

  EXPECT_EQ(Text(result, "errorNotice"), "优先级必须在 -10000 到 10000 之间");
  // After the refusal the form still shows what was typed, including the 20000 that is over the
  // limit, so the user can correct it.
  EXPECT_EQ(Text(result.at("afterError"), "name"), "Renamed laptop");
  EXPECT_EQ(Text(result.at("afterError"), "priority"), "20000");

  // The two widths sit on either side of the breakpoint: 540 pixels still gives two columns, 539
  // gives one.
  EXPECT_EQ(Text(result.at("layoutAt540"), "columns"), "2");
  EXPECT_EQ(Text(result.at("layoutAt539"), "columns"), "1");
  EXPECT_EQ(Text(result.at("narrowLayout"), "cardPadding"), "23px");
  EXPECT_EQ(Text(result.at("narrowLayout"), "columns"), "1");
  EXPECT_EQ(Text(result.at("narrowLayout"), "buttonFullWidth"), "true");
  EXPECT_EQ(Text(result, "problems"), "[]");
  EXPECT_EQ(Text(result, "foreignRequests"), "[]");

  Settings expected;
  expected.server = "https://sync.example.org";
  expected.token = "browser-token";
  expected.name = "Browser laptop";
  // No field read from the page above holds the device id, yet the settings handed over must still
  // contain it.
  expected.device_id = "device-1";
  expected.priority = 77;
  expected.poll_interval = 1500ms;
  expected.autostart = false;
  const auto handed = Saved();
  // Exactly one, although the form was submitted twice: the submission with priority 20000 must
  // not reach the callback.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed.front() == expected);
  for (const char* shot : {"configuration-page.png", "configuration-saved.png", "configuration-error.png",
                           "configuration-narrow.png"}) {
    // file_size throws when the file does not exist, so a screenshot that was never taken fails
    // the test as well.
    EXPECT_GT(fs::file_size(kScreenshotDir + "/" + shot), 0u) << shot;
  }
}

}  // namespace
}  // namespace quorel::desktop
