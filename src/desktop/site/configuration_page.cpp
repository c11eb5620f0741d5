#include "desktop/site/configuration_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "base/core/log.h"
#include "base/core/no_destructor.h"
#include "base/formats/html_escape.h"
#include "base/net/url_query.h"

namespace quorel::desktop {
namespace {

// The page. "{{name}}" inserts a value, escaped; "{{#name}}...{{/name}}" keeps its content only
// when the condition `name` holds.
constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorel 配置</title>
<style>
:root { color-scheme: light; }
* { box-sizing: border-box; }
body {
  margin: 0;
  min-height: 100vh;
  padding: 40px 16px;
  background: radial-gradient(circle at 50% 0%, #e4ede6 0%, #f5f6f2 60%) #f5f6f2;
  color: #18231d;
  font: 14px/1.5 system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif;
}
main {
  max-width: 620px;
  margin: 0 auto;
  padding: 32px;
  background: #fff;
  border: 1px solid #dce2dd;
  border-radius: 20px;
  box-shadow: 0 18px 48px rgba(24, 35, 29, 0.08), 0 2px 6px rgba(24, 35, 29, 0.04);
}
header { display: flex; align-items: center; gap: 16px; margin-bottom: 24px; }
.badge {
  flex: none;
  width: 48px;
  height: 48px;
  border-radius: 14px;
  background: #315f49;
  color: #fff;
  display: flex;
  align-items: center;
  justify-content: center;
  font-size: 24px;
}
h1 { margin: 0; font-size: 20px; font-weight: 650; }
header p { margin: 2px 0 0; color: #717b75; }
.notice { margin: 0 0 16px; padding: 11px 14px; border-radius: 9px; background: #e7f0ea; color: #315f49; }
.notice.error { background: #f8e8e6; color: #983f38; }
.grid { display: grid; grid-template-columns: 1fr 1fr; gap: 18px 16px; }
.field { display: flex; flex-direction: column; gap: 6px; }
.wide { grid-column: 1 / -1; }
.field > span { font-size: 12px; font-weight: 600; }
small { font-size: 10px; color: #717b75; }
input[type="text"], input[type="password"], input[type="number"], select {
  height: 43px;
  padding: 0 12px;
  border: 1px solid #dce2dd;
  border-radius: 9px;
  background: #fff;
  color: #18231d;
  font: inherit;
}
input:focus, select:focus { outline: none; border-color: #315f49; box-shadow: 0 0 0 3px rgba(49, 95, 73, 0.18); }
.check { display: flex; align-items: center; gap: 10px; align-self: end; min-height: 43px; font-size: 12px; font-weight: 600; }
.check input { width: 18px; height: 18px; margin: 0; accent-color: #315f49; }
.actions { display: flex; align-items: center; justify-content: space-between; gap: 16px; margin-top: 28px; }
.actions p { margin: 0; font-size: 12px; color: #717b75; }
button {
  height: 43px;
  padding: 0 22px;
  border: 0;
  border-radius: 9px;
  background: #315f49;
  color: #fff;
  font: 600 13px/1 inherit;
  font-family: inherit;
  cursor: pointer;
}
button:focus-visible { outline: none; box-shadow: 0 0 0 3px rgba(49, 95, 73, 0.3); }
@media (max-width: 539.98px) {
  main { padding: 23px; }
  .grid { grid-template-columns: 1fr; }
  .actions { flex-direction: column; align-items: stretch; }
  button { width: 100%; }
}
</style>
</head>
<body>
<main>
<header>
<div class="badge" aria-hidden="true">▣</div>
<div>
<h1>Quorel 客户端配置</h1>
<p>保存后立即生效，关闭页面不会停止后台同步。</p>
</div>
</header>
{{#saved}}<p class="notice" role="status">设置已保存，Quorel 正在后台同步。</p>
{{/saved}}{{#error}}<p class="notice error" role="alert">{{error}}</p>
{{/error}}<form method="post" action="save">
<div class="grid">
<label class="field wide"><span>服务器地址</span><input type="text" name="server" value="{{server}}" required spellcheck="false"><small>自托管服务请填写 HTTPS 地址</small></label>
<label class="field wide"><span>访问令牌</span><input type="password" name="token" value="{{token}}" required autocomplete="off" spellcheck="false"><small>仅保存在当前用户的本机配置目录</small></label>
<label class="field"><span>设备名称</span><input type="text" name="name" value="{{name}}" required></label>
<label class="field"><span>设备优先级</span><input type="number" name="priority" value="{{priority}}" min="-10000" max="10000" required><small>数字越大越优先</small></label>
<label class="field"><span>检查间隔（秒）</span><input type="number" name="pollInterval" value="{{seconds}}" min="0.25" max="60" step="0.25" required></label>
<label class="check"><input type="checkbox" name="autostart"{{#autostart}} checked{{/autostart}}><span>登录时自动启动（推荐）</span></label>
<label class="field"><span>同步方向</span><select name="direction"><option value="both"{{#both}} selected{{/both}}>发送和接收</option><option value="send"{{#send}} selected{{/send}}>只发送</option><option value="receive"{{#receive}} selected{{/receive}}>只接收</option></select></label>
<label class="check"><input type="checkbox" name="paused"{{#paused}} checked{{/paused}}><span>暂停同步</span></label>
<label class="field wide"><span>端到端加密口令</span><input type="password" name="passphrase" value="{{passphrase}}" autocomplete="off" spellcheck="false"><small>留空则不加密；每台设备都需要填写相同的口令</small></label>
</div>
<div class="actions">
<p>配置页只在本机 127.0.0.1 上提供。</p>
<button type="submit">保存并开始同步</button>
</div>
</form>
</main>
</body>
</html>
)html";

enum class Slot {
  kServer,
  kToken,
  kName,
  kPriority,
  kSeconds,
  kError,
  kSaved,
  kAutostart,
  kBothWays,
  kSendOnly,
  kReceiveOnly,
  kPaused,
  kPassphrase
};

struct Segment {
  enum class Kind { kText, kValue, kSection, kEnd } kind;
  std::string_view text = {};  // Kind::text
  Slot slot{};                 // the others
  std::size_t after = 0;       // Kind::section: the index after its end
};

std::optional<Slot> SlotNamed(std::string_view name, bool section) {
  static constexpr std::array<std::pair<std::string_view, Slot>, 7> kValues{{
      {"server", Slot::kServer},
      {"token", Slot::kToken},
      {"name", Slot::kName},
      {"priority", Slot::kPriority},
      {"seconds", Slot::kSeconds},
      {"error", Slot::kError},
      {"passphrase", Slot::kPassphrase},
  }};
  static constexpr std::array<std::pair<std::string_view, Slot>, 7> kSections{{
      {"saved", Slot::kSaved},
      {"error", Slot::kError},
      {"autostart", Slot::kAutostart},
      {"both", Slot::kBothWays},
      {"send", Slot::kSendOnly},
      {"receive", Slot::kReceiveOnly},
      {"paused", Slot::kPaused},
  }};
  for (const auto& [known, slot] :
       section ? std::span(kSections.data(), kSections.size()) : std::span(kValues.data(), kValues.size())) {
    if (known == name) return slot;
  }
  return std::nullopt;
}

base::Result<std::vector<Segment>> ParseTemplate(std::string_view text) {
  std::vector<Segment> segments;
  std::vector<std::size_t> open;
  while (!text.empty()) {
    const std::size_t start = text.find("{{");
    if (start != 0) segments.push_back({.kind = Segment::Kind::kText, .text = text.substr(0, start)});
    if (start == std::string_view::npos) break;
    const std::size_t stop = text.find("}}", start);
    if (stop == std::string_view::npos) return base::Fail("unclosed action");
    std::string_view action = text.substr(start + 2, stop - start - 2);
    text.remove_prefix(stop + 2);
    const char marker = action.empty() ? '\0' : action.front();
    if (marker == '#' || marker == '/') action.remove_prefix(1);
    const auto slot = SlotNamed(action, marker != '\0' && (marker == '#' || marker == '/'));
    if (!slot) return base::Fail(fmt::format("unknown name \"{}\"", action));
    if (marker == '#') {
      open.push_back(segments.size());
      segments.push_back({.kind = Segment::Kind::kSection, .slot = *slot});
    } else if (marker == '/') {
      if (open.empty() || segments[open.back()].slot != *slot) return base::Fail("unbalanced section end");
      segments[open.back()].after = segments.size() + 1;
      open.pop_back();
      segments.push_back({.kind = Segment::Kind::kEnd, .slot = *slot});
    } else {
      segments.push_back({.kind = Segment::Kind::kValue, .slot = *slot});
    }
  }
  if (!open.empty()) return base::Fail("unclosed section");
  return segments;
}

// Parsed once; the template is fixed, so a failure is a defect that stops the program at once
// (NewLocalUi renders nothing before it has been parsed).
const std::vector<Segment>& ConfigurationTemplate() {
  static const base::NoDestructor<std::vector<Segment>> kSegments([] {
    auto parsed = ParseTemplate(kTemplate);
    if (!parsed) {
      base::Logf("parse configuration template: {}", parsed.error().Message());
      std::abort();
    }
    return std::move(*parsed);
  }());
  return *kSegments;
}

std::string ValueOf(const ConfigurationView& view, Slot slot) {
  switch (slot) {
    case Slot::kServer:
      return view.settings.server;
    case Slot::kToken:
      return view.settings.token;
    case Slot::kName:
      return view.settings.name;
    case Slot::kPriority:
      return std::to_string(view.settings.priority);
    case Slot::kSeconds:
      return view.seconds;
    case Slot::kError:
      return view.error;
    case Slot::kPassphrase:
      return view.settings.passphrase;
    case Slot::kSaved:
    case Slot::kAutostart:
    case Slot::kBothWays:
    case Slot::kSendOnly:
    case Slot::kReceiveOnly:
    case Slot::kPaused:
      break;
  }
  return {};
}

bool Holds(const ConfigurationView& view, Slot slot) {
  switch (slot) {
    case Slot::kSaved:
      return view.saved;
    case Slot::kError:
      return !view.error.empty();
    case Slot::kAutostart:
      return view.settings.autostart;
    case Slot::kBothWays:
      return view.settings.direction == agent::SyncDirection::kBoth;
    case Slot::kSendOnly:
      return view.settings.direction == agent::SyncDirection::kSendOnly;
    case Slot::kReceiveOnly:
      return view.settings.direction == agent::SyncDirection::kReceiveOnly;
    case Slot::kPaused:
      return view.settings.paused;
    default:
      return false;
  }
}

}  // namespace

std::string RenderConfiguration(const ConfigurationView& view) {
  const std::vector<Segment>& segments = ConfigurationTemplate();
  std::string page;
  page.reserve(kTemplate.size() + 512);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    switch (segment.kind) {
      case Segment::Kind::kText:
        page += segment.text;
        break;
      case Segment::Kind::kValue:
        page += base::HtmlEscape(ValueOf(view, segment.slot));
        break;
      case Segment::Kind::kSection:
        if (!Holds(view, segment.slot)) i = segment.after - 1;
        break;
      case Segment::Kind::kEnd:
        break;
    }
  }
  return page;
}

ConfigurationView ConfigurationViewFor(desktop::Settings settings, std::string_view raw_query) {
  ConfigurationView view;
  view.seconds = FormatSeconds(settings.poll_interval);
  view.settings = std::move(settings);
  view.saved = base::QueryValue(raw_query, "saved") == "1";
  view.error = base::QueryValue(raw_query, "error").value_or("");
  return view;
}

std::string FormatSeconds(base::Duration interval) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  const std::int64_t count = interval.count();
  const double seconds = static_cast<double>(count / kPerSecond) +
                         static_cast<double>(count % kPerSecond) / static_cast<double>(kPerSecond);
  std::array<char, 400> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  return std::string(text.data(), result.ptr);
}

base::Duration SecondsToInterval(double seconds) {
  constexpr double kBound = 9223372036854775808.0;  // 2^63
  const double nanoseconds = seconds * 1e9;
  if (std::isnan(nanoseconds) || nanoseconds < -kBound) return base::Duration::min();
  if (nanoseconds >= kBound) return base::Duration::max();
  return base::Duration(static_cast<std::int64_t>(nanoseconds));
}

}  // namespace quorel::desktop
