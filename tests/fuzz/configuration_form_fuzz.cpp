// The configuration form as the save handler reads it: a form body of url-encoded pairs whose
// priority, pollInterval, server, token, name and autostart fields become a normalised
// settings record, then the page that shows it. A body is refused whole or read exactly as its
// pairs were written; validation gives none or one of its seven messages; the page shows
// every value escaped, so no value adds markup, and its interval reads back within a
// nanosecond.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/formats/html_escape.h"
#include "base/formats/number_parsing.h"
#include "base/net/url_query.h"
#include "desktop/settings.h"
#include "desktop/site/configuration_page.h"
#include "fuzz/fuzz_check.h"

namespace quorel::fuzz {
namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

std::string FirstValue(const Form& form, std::string_view key) {
  const auto found = std::ranges::find(form, key, &Form::value_type::first);
  return found == form.end() ? std::string() : found->second;
}

std::string EncodeForm(const Form& form) {
  std::string body;
  for (const auto& [key, value] : form) {
    if (!body.empty()) body += '&';
    body += base::QueryEscape(key) + "=" + base::QueryEscape(value);
  }
  return body;
}

bool IsValidationMessage(std::string_view message) {
  constexpr std::array kMessages = {desktop::kServerRequiredMessage,   desktop::kServerMalformedMessage,
                                    desktop::kServerInsecureMessage,   desktop::kTokenRequiredMessage,
                                    desktop::kNameRequiredMessage,     desktop::kPriorityRangeMessage,
                                    desktop::kPollIntervalRangeMessage};
  return std::ranges::find(kMessages, message) != kMessages.end();
}

std::array<std::size_t, 4> MarkupCounts(std::string_view page) {
  return {static_cast<std::size_t>(std::ranges::count(page, '<')),
          static_cast<std::size_t>(std::ranges::count(page, '>')),
          static_cast<std::size_t>(std::ranges::count(page, '"')),
          static_cast<std::size_t>(std::ranges::count(page, '\''))};
}

// The page for `view` next to the page for the same sections holding plain values.
void CheckPage(const desktop::ConfigurationView& view) {
  const std::string page = desktop::RenderConfiguration(view);
  desktop::ConfigurationView plain = view;
  plain.settings.server = plain.settings.token = plain.settings.name = plain.seconds = "x";
  plain.settings.priority = 0;
  if (!plain.error.empty()) plain.error = "x";
  Require(MarkupCounts(page) == MarkupCounts(desktop::RenderConfiguration(plain)), "values add no markup");
  for (const std::string* value :
       {&view.settings.server, &view.settings.token, &view.settings.name, &view.error}) {
    Require(page.find(base::HtmlEscape(*value)) != std::string::npos, "the page shows each value");
  }
}

void CheckSeconds(const desktop::ConfigurationView& view) {
  const auto seconds = base::ParseFloat64(view.seconds);
  Require(seconds.has_value(), "the shown interval parses");
  const std::int64_t shown = view.settings.poll_interval.count();
  // Below 2^52 ns a double holds every count, so only the truncation of the product can differ.
  constexpr std::int64_t kExact = std::int64_t{1} << 52;
  if (shown >= kExact || shown <= -kExact) return;
  const std::int64_t back = desktop::SecondsToInterval(*seconds).count();
  Require(back - shown <= 1 && shown - back <= 1, "the shown interval reads back within a nanosecond");
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel;
  using namespace quorel::fuzz;
  const std::string_view body = AsText(data, size);
  const auto form = base::ParseQueryStrict(body);
  if (!form) return 0;
  Require(*form == base::ParseQuery(body), "a body read whole reads the same leniently");
  Require(base::ParseQueryStrict(EncodeForm(*form)) == form, "a form survives being written again");

  const auto priority = base::ParseDecimalInt(FirstValue(*form, "priority"));
  const auto seconds = base::ParseFloat64(FirstValue(*form, "pollInterval"));
  if (!priority || !seconds) return 0;
  desktop::Settings next;
  next.server = FirstValue(*form, "server");
  next.token = FirstValue(*form, "token");
  next.name = FirstValue(*form, "name");
  next.priority = *priority;
  next.poll_interval = desktop::SecondsToInterval(*seconds);
  next.autostart = FirstValue(*form, "autostart") == "on";
  next.Normalize();

  std::string message;
  if (auto valid = next.Validate(); !valid) {
    message = valid.error().Message();
    Require(IsValidationMessage(message), "validation gives one of its messages");
  }
  const auto refused = desktop::ConfigurationViewFor(next, "error=" + base::QueryEscape(message));
  Require(refused.error == message && !refused.saved, "the refusal's message reaches the page");
  CheckPage(refused);
  CheckSeconds(refused);
  // A link to the page may carry any query.
  CheckPage(desktop::ConfigurationViewFor(next, body));
  return 0;
}
