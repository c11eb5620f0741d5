#include "desktop/site/configuration_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "base/net/url_query.h"
#include "desktop/site/local_ui.h"
#include "fakes/fake_opener.h"
#include "support/page_client.h"
#include "support/sample_settings.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using quorel::testing::Fetch;
using quorel::testing::PageReply;
using quorel::testing::WorkingSettings;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(FormatSecondsTest, FewestDigitsWithoutExponent) {
  const std::vector<std::pair<base::Duration, std::string>> cases = {
      {2s, "2"},         {250ms, "0.25"},
      {1500ms, "1.5"},   {60s, "60"},
      {0s, "0"},         {100ms, "0.1"},
      {-1500ms, "-1.5"}, {1ns, "0.000000001"},
      {86400s, "86400"}, {base::Duration::max(), "9223372036.854776"},
  };
  for (const auto& [interval, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FormatSeconds(interval), text);
  }
}

TEST(SecondsToIntervalTest, DropsTheFractionAndClampsWhatDoesNotFit) {
  const std::vector<std::pair<double, base::Duration>> cases = {
      {2.0, 2s},
      {0.1, 100ms},
      {1.5e-9, 1ns},
      {1e-10, 0ns},
      {-1e-10, 0ns},
      {-1.9e-9, -1ns},
      {1e10, base::Duration::max()},
      {-1e10, base::Duration::min()},
      {std::numeric_limits<double>::infinity(), base::Duration::max()},
      {-std::numeric_limits<double>::infinity(), base::Duration::min()},
      {std::numeric_limits<double>::quiet_NaN(), base::Duration::min()},
  };
  for (const auto& [seconds, interval] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(SecondsToInterval(seconds), interval);
  }
}

TEST(RenderConfigurationTest, ShowsTheFixedTextsAndNoScriptOrOutsideResource) {
  const std::string page = RenderConfiguration(ConfigurationViewFor(WorkingSettings(), ""));
  for (const std::string_view text :
       {"<!DOCTYPE html>",
        "<html lang=\"zh-CN\">",
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>Quorel 配置</title>",
        "▣",
        "<h1>Quorel 客户端配置</h1>",
        "保存后立即生效，关闭页面不会停止后台同步。",
        "<form method=\"post\" action=\"save\">",
        "服务器地址",
        "自托管服务请填写 HTTPS 地址",
        "访问令牌",
        "仅保存在当前用户的本机配置目录",
        "设备名称",
        "设备优先级",
        "数字越大越优先",
        "检查间隔（秒）",
        "登录时自动启动（推荐）",
        "端到端加密口令",
        "留空则不加密；每台设备都需要填写相同的口令",
        "配置页只在本机 127.0.0.1 上提供。",
        "保存并开始同步"}) {
    EXPECT_TRUE(Contains(page, text)) << text;
  }
  for (const std::string_view absent : {"<script", "src=", "href=", "<link", "url(", "@import", "{{",
                                        "设置已保存", "class=\"notice error\""}) {
    EXPECT_FALSE(Contains(page, absent)) << absent;
  }
  EXPECT_TRUE(Contains(page, "name=\"server\" value=\"https://sync.example\" required spellcheck=\"false\""));
  EXPECT_TRUE(
      Contains(page, "type=\"password\" name=\"token\" value=\"token-1\" required autocomplete=\"off\""));
  EXPECT_TRUE(Contains(page, "name=\"name\" value=\"laptop\" required"));
  EXPECT_TRUE(Contains(page, "name=\"priority\" value=\"50\" min=\"-10000\" max=\"10000\" required"));
  EXPECT_TRUE(
      Contains(page, "name=\"pollInterval\" value=\"2\" min=\"0.25\" max=\"60\" step=\"0.25\" required"));
  EXPECT_TRUE(Contains(page, "name=\"autostart\" checked>"));
  EXPECT_TRUE(Contains(page, "type=\"password\" name=\"passphrase\" value=\"\" autocomplete=\"off\""));
}

TEST(RenderConfigurationTest, EscapesEveryValueForItsPlace) {
  ConfigurationView view = ConfigurationViewFor(WorkingSettings(), "saved=1&error=%3Cb%3E+%26+%22'");
  view.settings.server = "https://h/\"><script>x</script>";
  view.settings.token = "a+b'c&d";
  view.settings.name = std::string("nul\0byte", 8);
  view.settings.autostart = false;
  view.settings.passphrase = "<pass\"word>";
  const std::string page = RenderConfiguration(view);
  EXPECT_TRUE(Contains(page, "name=\"passphrase\" value=\"&lt;pass&#34;word&gt;\""));
  EXPECT_TRUE(Contains(page, "value=\"https://h/&#34;&gt;&lt;script&gt;x&lt;/script&gt;\""));
  EXPECT_TRUE(Contains(page, "value=\"a&#43;b&#39;c&amp;d\""));
  EXPECT_TRUE(Contains(page, "value=\"nul\uFFFDbyte\""));
  EXPECT_TRUE(Contains(page, "<p class=\"notice error\" role=\"alert\">&lt;b&gt; &amp; &#34;&#39;</p>"));
  EXPECT_FALSE(Contains(page, "<script"));
  EXPECT_TRUE(Contains(page, "name=\"autostart\">"));
  // Both notices, the saved one first.
  EXPECT_LT(page.find("设置已保存，Quorel 正在后台同步。"), page.find("notice error"));
}

TEST(RenderConfigurationTest, ShowsTheStoredDirectionAndPause) {
  const std::string both = "<option value=\"both\">发送和接收</option>";
  const std::string send = "<option value=\"send\">只发送</option>";
  const std::string receive = "<option value=\"receive\">只接收</option>";
  const auto selected = [](std::string option) { return option.insert(option.find('>'), " selected"); };
  const struct {
    agent::SyncDirection direction;
    bool paused;
    std::vector<std::string> options;
    std::string pause;
  } cases[] = {
      {agent::SyncDirection::kBoth, false, {selected(both), send, receive}, "name=\"paused\">"},
      {agent::SyncDirection::kSendOnly, true, {both, selected(send), receive}, "name=\"paused\" checked>"},
      {agent::SyncDirection::kReceiveOnly, false, {both, send, selected(receive)}, "name=\"paused\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.at(0) + c.options.at(1) + c.options.at(2));
    Settings settings = WorkingSettings();
    settings.direction = c.direction;
    settings.paused = c.paused;
    const std::string page = RenderConfiguration(ConfigurationViewFor(settings, ""));
    EXPECT_TRUE(Contains(page, "<span>同步方向</span><select name=\"direction\">" + c.options[0] +
                                   c.options[1] + c.options[2] + "</select>"));
    EXPECT_TRUE(Contains(page, "<input type=\"checkbox\" " + c.pause + "<span>暂停同步</span>"));
  }
}

TEST(ConfigurationViewTest, SavedOnlyForExactlyOneAndTheFirstErrorDecoded) {
  EXPECT_TRUE(ConfigurationViewFor(WorkingSettings(), "saved=1&saved=0").saved);
  EXPECT_FALSE(ConfigurationViewFor(WorkingSettings(), "saved=true").saved);
  EXPECT_FALSE(ConfigurationViewFor(WorkingSettings(), "saved=0&saved=1").saved);
  EXPECT_EQ(ConfigurationViewFor(WorkingSettings(), "error=a+b%21&error=c").error, "a b!");
  Settings quarter = WorkingSettings();
  quarter.poll_interval = 250ms;
  EXPECT_EQ(ConfigurationViewFor(quarter, "").seconds, "0.25");
}

// The page and its form over HTTP, with a save callback that records what it gets.
class ConfigurationPageTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(WorkingSettings()); }

  void Start(Settings settings) {
    ui_.reset();
    auto ui = NewLocalUi(std::move(settings),
                         [this](Settings next) -> base::Status {
                           std::lock_guard lock(mutex_);
                           saved_.push_back(next);
                           if (!failure_.empty()) return base::Fail(failure_);
                           return {};
                         },
                         {.port = 0, .environment = opener_.Environment()});
    ASSERT_TRUE(ui) << ui.error().Message();
    ui_ = std::move(*ui);
  }

  PageReply Post(const std::string& body, const std::string& query = "",
                 const std::string& type = "application/x-www-form-urlencoded") {
    return Fetch("POST", ui_->URL() + "save" + query, {{"Content-Type", type}}, body);
  }

  [[nodiscard]] std::string Page() const { return ui_->URL().substr(ui_->URL().find('/', 7)); }
  [[nodiscard]] std::string ErrorLocationFor(std::string_view message) const {
    return Page() + "?error=" + base::QueryEscape(message);
  }
  std::vector<Settings> Saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

  quorel::testing::FakeOpener opener_;
  std::mutex mutex_;
  std::vector<Settings> saved_;
  std::string failure_;
  std::shared_ptr<LocalUi> ui_;
};

TEST_F(ConfigurationPageTest, PageShowsTheWorkingSettings) {
  Settings quarter = WorkingSettings();
  quarter.poll_interval = 250ms;
  Start(quarter);
  const PageReply reply = Fetch("GET", ui_->URL());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  EXPECT_TRUE(Contains(reply.body, "name=\"pollInterval\" value=\"0.25\""));
  EXPECT_TRUE(Contains(reply.body, "value=\"https://sync.example\""));
  EXPECT_FALSE(Contains(reply.body, "device-1"));
  EXPECT_EQ(Fetch("HEAD", ui_->URL()).status, 405);
}

TEST_F(ConfigurationPageTest, NoticesFollowTheQuery) {
  const PageReply saved = Fetch("GET", ui_->URL() + "?saved=1");
  EXPECT_TRUE(Contains(saved.body, "设置已保存，Quorel 正在后台同步。"));
  EXPECT_FALSE(Contains(Fetch("GET", ui_->URL() + "?saved=true").body, "设置已保存"));
  const PageReply error = Fetch("GET", ui_->URL() + "?error=%3Cb%3E");
  EXPECT_TRUE(Contains(error.body, ">&lt;b&gt;</p>"));
  EXPECT_FALSE(Contains(error.body, "<b>"));
}

TEST_F(ConfigurationPageTest, SaveOutcomes) {
  struct Case {
    std::string name;
    std::string body;
    std::string_view message;        // empty: the saved notice
    std::optional<Settings> handed;  // what the callback got, if it was called
    Settings shown;                  // the working settings afterwards
  };
  const std::string fields = "server=https%3A%2F%2Fh&token=t&name=n";
  auto with = [](auto change) {
    Settings settings;
    settings.server = "https://h";
    settings.token = "t";
    settings.name = "n";
    settings.device_id = "device-1";
    settings.priority = 7;
    settings.poll_interval = 2s;
    settings.autostart = false;
    change(settings);
    return settings;
  };
  auto same = [](Settings&) {};
  const std::vector<Case> cases = {
      {"trimmed and kept",
       "server=++https%3A%2F%2Fh%2Fapi%2F+&token=+t+&name=+n+&priority=7&pollInterval=1.5&autostart=on&"
       "deviceId=x",
       "", with([](Settings& s) {
         s.server = "https://h/api";
         s.poll_interval = 1500ms;
         s.autostart = true;
       }),
       with([](Settings& s) {
         s.server = "https://h/api";
         s.poll_interval = 1500ms;
         s.autostart = true;
       })},
      {"priority not an integer", fields + "&priority=1.5&pollInterval=2", kPriorityFormatMessage,
       std::nullopt, WorkingSettings()},
      {"priority missing", fields + "&pollInterval=2", kPriorityFormatMessage, std::nullopt,
       WorkingSettings()},
      {"priority out of range", fields + "&priority=20000&pollInterval=2", kPriorityRangeMessage,
       std::nullopt, with([](Settings& s) { s.priority = 20000; })},
      {"interval not a number", fields + "&priority=7&pollInterval=abc", kPollIntervalFormatMessage,
       std::nullopt, WorkingSettings()},
      {"interval too large for a double", fields + "&priority=7&pollInterval=1e400",
       kPollIntervalFormatMessage, std::nullopt, WorkingSettings()},
      {"interval zero", fields + "&priority=7&pollInterval=0", "", with(same), with(same)},
      {"interval below a nanosecond", fields + "&priority=7&pollInterval=1e-10", "", with(same), with(same)},
      {"interval below minus a nanosecond", fields + "&priority=7&pollInterval=-1e-10", "", with(same),
       with(same)},
      {"interval sixty", fields + "&priority=7&pollInterval=60", "",
       with([](Settings& s) { s.poll_interval = 60s; }), with([](Settings& s) { s.poll_interval = 60s; })},
      {"interval too short", fields + "&priority=7&pollInterval=0.1", kPollIntervalRangeMessage, std::nullopt,
       with([](Settings& s) { s.poll_interval = 100ms; })},
      {"interval infinite", fields + "&priority=7&pollInterval=inf", kPollIntervalRangeMessage, std::nullopt,
       with([](Settings& s) { s.poll_interval = base::Duration::max(); })},
      {"interval not a number at all", fields + "&priority=7&pollInterval=nan", kPollIntervalRangeMessage,
       std::nullopt, with([](Settings& s) { s.poll_interval = base::Duration::min(); })},
      {"autostart other value", fields + "&priority=7&pollInterval=2&autostart=yes", "", with(same),
       with(same)},
      {"name missing", "server=https%3A%2F%2Fh&token=t&priority=7&pollInterval=2", kNameRequiredMessage,
       std::nullopt, with([](Settings& s) { s.name = ""; })},
      {"passphrase kept as typed", fields + "&priority=7&pollInterval=2&passphrase=+two+words+", "",
       with([](Settings& s) { s.passphrase = " two words "; }),
       with([](Settings& s) { s.passphrase = " two words "; })},
      {"first value wins", fields + "&priority=7&priority=8&pollInterval=2", "", with(same), with(same)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(WorkingSettings());
    const PageReply reply = Post(c.body);
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(reply.Header("Location"),
              c.message.empty() ? Page() + "?saved=1" : ErrorLocationFor(c.message));
    EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
    const auto handed = Saved();
    EXPECT_EQ(handed.size(), c.handed ? 1u : 0u);
    EXPECT_TRUE(!c.handed || handed.empty() || handed.front() == *c.handed);
    EXPECT_TRUE(ui_->WorkingSettings() == c.shown);
    std::lock_guard lock(mutex_);
    saved_.clear();
  }
}

TEST_F(ConfigurationPageTest, DirectionAndPauseAreSavedWithTheForm) {
  const std::string fields = "server=https%3A%2F%2Fh&token=t&name=n&priority=7&pollInterval=2";
  const struct {
    std::string extra;
    std::string_view message;  // empty: saved
    agent::SyncDirection direction;
    bool paused;
  } cases[] = {
      {"&direction=send", "", agent::SyncDirection::kSendOnly, false},
      {"&direction=receive&paused=on", "", agent::SyncDirection::kReceiveOnly, true},
      {"&direction=both&paused=yes", "", agent::SyncDirection::kBoth, false},
      {"", "", agent::SyncDirection::kBoth, false},
      {"&direction=", "", agent::SyncDirection::kBoth, false},
      {"&direction=receive&direction=send", "", agent::SyncDirection::kReceiveOnly, false},
      {"&direction=sideways&paused=on", kDirectionFormatMessage, agent::SyncDirection::kBoth, false},
      {"&direction=Send", kDirectionFormatMessage, agent::SyncDirection::kBoth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    Start(WorkingSettings());
    const PageReply reply = Post(fields + c.extra);
    EXPECT_EQ(reply.Header("Location"),
              c.message.empty() ? Page() + "?saved=1" : ErrorLocationFor(c.message));
    const auto handed = Saved();
    ASSERT_EQ(handed.size(), c.message.empty() ? 1u : 0u);
    const Settings shown = ui_->WorkingSettings();
    EXPECT_EQ(shown.direction, c.direction);
    EXPECT_EQ(shown.paused, c.paused);
    EXPECT_TRUE(handed.empty() || handed.front() == shown);
    std::lock_guard lock(mutex_);
    saved_.clear();
  }
  // The page then shows the choice it saved.
  Start(WorkingSettings());
  ASSERT_EQ(Post(fields + "&direction=receive&paused=on").Header("Location"), Page() + "?saved=1");
  const std::string page = Fetch("GET", ui_->URL()).body;
  EXPECT_TRUE(Contains(page, "<option value=\"receive\" selected>只接收</option>"));
  EXPECT_TRUE(Contains(page, "name=\"paused\" checked>"));
}

TEST_F(ConfigurationPageTest, CallbackErrorIsShownWithTheSubmittedValues) {
  failure_ = "更新开机启动失败: permission denied";
  const PageReply reply = Post("server=https%3A%2F%2Fh&token=t&name=new+name&priority=9&pollInterval=3");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.Header("Location"), ErrorLocationFor(failure_));
  const PageReply shown = Fetch("GET", ui_->URL() + reply.Header("Location").substr(Page().size()));
  EXPECT_TRUE(Contains(shown.body, "更新开机启动失败: permission denied</p>"));
  EXPECT_TRUE(Contains(shown.body, "value=\"new name\""));
  EXPECT_TRUE(Contains(shown.body, "name=\"priority\" value=\"9\""));
}

TEST_F(ConfigurationPageTest, PassphraseRoundTripsThroughThePage) {
  Settings sealing = WorkingSettings();
  sealing.passphrase = "old & worn";
  Start(sealing);
  EXPECT_TRUE(Contains(Fetch("GET", ui_->URL()).body, "name=\"passphrase\" value=\"old &amp; worn\""));
  const std::string fields = "server=https%3A%2F%2Fh&token=t&name=n&priority=7&pollInterval=2";
  for (const std::string_view passphrase : {"new one", ""}) {
    SCOPED_TRACE(passphrase);
    const PageReply reply = Post(fields + "&passphrase=" + base::QueryEscape(passphrase));
    EXPECT_EQ(reply.Header("Location"), Page() + "?saved=1");
    ASSERT_FALSE(Saved().empty());
    EXPECT_EQ(Saved().back().passphrase, passphrase);
    EXPECT_TRUE(Contains(Fetch("GET", ui_->URL()).body,
                         "name=\"passphrase\" value=\"" + std::string(passphrase) + "\""));
  }
}

TEST_F(ConfigurationPageTest, BodyOfTheBoundIsReadAndOneByteMoreIsRefused) {
  const std::string fields = "server=https%3A%2F%2Fh&token=t&name=n&priority=7&pollInterval=2&pad=";
  const std::string exact = fields + std::string(kFormBodyLimit - fields.size(), 'x');
  ASSERT_EQ(exact.size(), 32768u);
  EXPECT_EQ(Post(exact).Header("Location"), Page() + "?saved=1");
  const PageReply over = Post(exact + "x");
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, "invalid form\n");
  EXPECT_EQ(over.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(over.Header("Cache-Control"), "no-store");
  EXPECT_EQ(Saved().size(), 1u);
}

TEST_F(ConfigurationPageTest, MalformedFormsAreRefusedAndOtherBodiesIgnored) {
  const std::string fields = "server=https%3A%2F%2Fh&token=t&name=n&priority=7&pollInterval=2";
  EXPECT_EQ(Post(fields + "&bad=%zz").status, 400);
  EXPECT_EQ(Post(fields + "&a;b=1").status, 400);
  const std::string bad_query = "POST " + Page() +
                                "save?x=%zz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ui_->Port()) +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(fields.size()) + "\r\nConnection: close\r\n\r\n" + fields;
  EXPECT_EQ(quorel::testing::RawFetch(ui_->Port(), bad_query).status, 400);
  EXPECT_TRUE(Saved().empty());
  // Not form data: the body is not read, the address's fields count.
  const PageReply plain = Post("priority=oops", "?" + fields, "text/plain");
  EXPECT_EQ(plain.Header("Location"), Page() + "?saved=1");
  // The body's value comes before the address's.
  EXPECT_EQ(
      Post(fields, "?priority=9", "application/x-www-form-urlencoded; charset=UTF-8").Header("Location"),
      Page() + "?saved=1");
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_EQ(Saved().back().priority, 7);
  EXPECT_EQ(Fetch("PUT", ui_->URL() + "save").status, 405);
}

}  // namespace
}  // namespace quorel::desktop
