// The configuration page: one HTML form in Chinese, rendered from a fixed template kept in
// memory, with every inserted value escaped for its place. No script runs on it and it loads
// nothing else (the site's content security policy allows inline styles and same-origin form
// posts only). The site's handlers (local_ui.h) serve it and take its form.
//
// Everything here is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "desktop/settings.h"

namespace quorel::desktop {

// A form submission's body may hold at most this many bytes.
inline constexpr std::size_t kFormBodyLimit = 32768;

// Texts the page shows as the result of a submission.
inline constexpr std::string_view kPriorityFormatMessage = "优先级格式不正确";
inline constexpr std::string_view kPollIntervalFormatMessage = "检查间隔格式不正确";
inline constexpr std::string_view kDirectionFormatMessage = "同步方向格式不正确";
inline constexpr std::string_view kInvalidFormMessage = "invalid form";

// What one rendering of the page shows.
struct ConfigurationView {
  desktop::Settings settings;
  std::string seconds;  // poll_interval in seconds, as FormatSeconds writes it
  bool saved = false;   // the saved notice
  std::string error;    // the error notice, when not empty
};

// The page for `view`. Every value is escaped for its place (html_escape.h), so each shows
// exactly the text it holds.
[[nodiscard]] std::string RenderConfiguration(const ConfigurationView& view);

// The view of `settings` for a request with query `raw_query`: Saved when the first `saved`
// value is exactly "1", Error the first decoded `error` value.
[[nodiscard]] ConfigurationView ConfigurationViewFor(desktop::Settings settings, std::string_view raw_query);

// Seconds in plain decimal notation with the fewest digits that read back as the same double:
// 2 s gives "2", 250 ms "0.25", 1.5 s "1.5".
[[nodiscard]] std::string FormatSeconds(base::Duration interval);

// Seconds as a whole number of nanoseconds, the fraction dropped. NaN and values outside the
// 64-bit range become the nearest bound (NaN the lowest), which validation rejects.
[[nodiscard]] base::Duration SecondsToInterval(double seconds);

}  // namespace quorel::desktop
