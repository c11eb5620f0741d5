/*
 * Installs a GLib log writer that builds one line of text from a message's fields and passes it to
 * the program's logger when FirstTime accepts it. FirstTime's set of texts is shared by all
 * threads under a mutex. The writer reports each message as handled, dropped ones too, so GLib
 * does not fall back to its own output.
 */
#include "desktop/status_bar/gtk_log_linux.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>

#include "base/core/log.h"
#include "base/core/mutex.h"
#include "base/core/no_destructor.h"

namespace quorel::desktop {
namespace {

// The texts logged so far. Never destroyed: GLib may write while static objects are torn down.
struct SeenTexts {
  base::Mutex mutex;
  std::set<std::string> texts QUOREL_GUARDED_BY(mutex);
};

SeenTexts& Seen() {
  static base::NoDestructor<SeenTexts> seen;
  return *seen;
}

// Whether `text` is new, and there is room to remember it.
bool FirstTime(const std::string& text) {
  SeenTexts& seen = Seen();
  const base::MutexLock lock(seen.mutex);
  // At the limit even a known text returns false here, which gives the same answer as the insert
  // would.
  if (seen.texts.size() >= kGlibTextLimit) return false;
  return seen.texts.insert(text).second;
}

std::string_view LevelName(GLogLevelFlags level) {
  // Tests single bits because GLib may add flags such as G_LOG_FLAG_FATAL to the level.
  if ((level & G_LOG_LEVEL_ERROR) != 0) return "ERROR";
  if ((level & G_LOG_LEVEL_CRITICAL) != 0) return "CRITICAL";
  if ((level & G_LOG_LEVEL_WARNING) != 0) return "WARNING";
  return "Message";
}

std::string_view Field(const GLogField* fields, gsize count, std::string_view key) {
  for (gsize i = 0; i < count; ++i) {
    if (key != fields[i].key || fields[i].value == nullptr) continue;
    const auto* value = static_cast<const char*>(fields[i].value);
    // A negative length marks null-terminated text. The view points into GLib's field, so it must
    // not outlive the writer call.
    return fields[i].length < 0 ? std::string_view(value) : std::string_view(value, fields[i].length);
  }
  return {};
}

GLogWriterOutput WriteToLogger(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer /*data*/) {
  if ((level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) != 0) return G_LOG_WRITER_HANDLED;
  const std::string_view domain = Field(fields, count, "GLIB_DOMAIN");
  const std::string_view message = Field(fields, count, "MESSAGE");
  const std::string text = domain.empty() ? fmt::format("{}: {}", LevelName(level), message)
                                          : fmt::format("{}-{}: {}", domain, LevelName(level), message);
  if (FirstTime(text)) base::LogLine(text);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void RouteGlibLog(decltype(&::g_log_set_writer_func) set_writer) {
  static std::once_flag routed;
  std::call_once(routed, [set_writer] { set_writer(WriteToLogger, nullptr, nullptr); });
}

}  // namespace quorel::desktop
