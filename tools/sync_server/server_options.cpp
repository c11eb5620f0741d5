/*
 * Turns the command line and the token variable into a ServerOptions, a help text or a usage
 * error. ParseServerOptions has Define bind the fields of a Flags to a FlagSet, parses into them,
 * and then goes through help, malformed flags, stray arguments, the value rules in Check and last
 * the listen address; the first of these that applies ends the call. Limits that have no flag are
 * constants here, copied into the HTTP options beside the parsed values. Tokens and disabled
 * device IDs both pass through SplitList, so the same trimming applies to both.
 */
#include "sync_server/server_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "base/core/quote.h"
#include "base/core/time.h"
#include "base/formats/flags.h"
#include "base/formats/text_forms.h"
#include "protocol/wire.h"

namespace quorel::tools {
namespace {

// The agent gives up on an exchange after 35 seconds; a held poll must end well before that.
constexpr base::Duration kLongestPollTimeout = std::chrono::seconds(30);
constexpr unsigned kHandlerThreads = 4;
// A body must arrive within this time; the agent gives up on an exchange sooner anyway.
constexpr base::Duration kBodyTimeout = std::chrono::seconds(60);
// After the first header time-out, a body must keep coming at this rate (bytes a second).
constexpr std::size_t kBodyMinRate = 16 << 10;
// Bodies being received or handled hold at most this much memory together: two of the
// largest at once, or many small ones.
constexpr std::size_t kBodiesInFlight = 2 * protocol::kMaxBodyBytes;

// A format string: {0} becomes the program name and {1} the name of the token variable. A literal
// brace added to this text must be doubled.
constexpr std::string_view kAbout =
    "{0} is the Quorel sync server: it keeps the clipboards of a few devices in step, on\n"
    "one computer or a home network.\n"
    "\n"
    "All of its state (the shared clipboard item, its version, the devices and what they\n"
    "acknowledged) lives in memory only and is lost when the server stops or restarts.\n"
    "\n"
    "Devices present one of the access tokens as a bearer token; give them with -token or\n"
    "in {1} (comma-separated). The server does not start without one.\n"
    "\n"
    "When two devices upload within -priority-window, the one with the higher priority\n"
    "wins. A device is \"selected\" when no device seen within -recent-window has a higher\n"
    "priority. The dashboard is at /dashboard; a browser asks for a user name (any) and\n"
    "password (an access token).\n"
    "\n";

struct Flags {
  std::string listen{kDefaultListen};
  std::vector<std::string> tokens;
  std::vector<std::string> disable;
  std::string tls_cert;
  std::string tls_key;
  base::Duration poll_timeout = std::chrono::seconds(25);
  base::Duration priority_window = std::chrono::seconds(2);
  base::Duration recent_window = std::chrono::seconds(60);
  base::Duration forget_after = std::chrono::hours(24 * 30);
  // Signed, so that a negative argument arrives as such and Check can refuse it before it is
  // converted to std::size_t.
  std::int64_t max_devices = 1000;
};

// The set keeps pointers into `flags`, so that object must stay in place until parsing is done.
// The values it holds beforehand are the defaults of flags that are not given.
void Define(base::FlagSet& set, Flags& flags) {
  set.AddString("listen", &flags.listen, "address and port to listen on");
  set.AddStringList(
      "token", &flags.tokens,
      fmt::format("access token that devices present; repeatable, or comma-separated (default from ${})",
                  kTokensVariable));
  set.AddStringList(
      "disable", &flags.disable,
      "device ID to switch off, so that it neither sends nor receives; repeatable, or comma-separated");
  set.AddString("tls-cert", &flags.tls_cert, "PEM certificate chain file; with -tls-key, serve HTTPS");
  set.AddString("tls-key", &flags.tls_key, "PEM private key file of -tls-cert");
  set.AddDuration("poll-timeout", &flags.poll_timeout,
                  "longest time a poll waits for a new item before it is answered without one (at most 30s)");
  set.AddDuration(
      "priority-window", &flags.priority_window,
      "time after an upload during which an upload from a device of lower priority does not replace it");
  set.AddDuration("recent-window", &flags.recent_window,
                  "how long after its last request a device still counts when the selected device is chosen");
  set.AddDuration(
      "forget-after", &flags.forget_after,
      "how long after its last request a device is forgotten (its entry and acknowledged version)");
  set.AddInt("max-devices", &flags.max_devices,
             "most devices known at once; requests of further new devices are refused");
}

// The items of every comma-separated list, in order.
std::vector<std::string> SplitLists(const std::vector<std::string>& lists) {
  std::vector<std::string> items;
  // The list SplitList returns is a temporary, so its strings are moved out rather than copied.
  // {"a,b", "c"} gives a, b, c; duplicates stay.
  for (const std::string& list : lists) std::ranges::move(SplitList(list), std::back_inserter(items));
  return items;
}

// What is wrong with the flag values, or the empty text.
std::string Check(const Flags& flags, const std::vector<std::string>& tokens) {
  // `tokens` is the list after splitting, so a value such as "," counts as no token at all.
  if (tokens.empty()) {
    return fmt::format("no access token: give -token or set {}", kTokensVariable);
  }
  // True when exactly one of the two is empty. Both empty means plain HTTP, both set means TLS.
  if (flags.tls_cert.empty() != flags.tls_key.empty()) return "-tls-cert and -tls-key must be given together";
  // The upper bound is inclusive: 30 seconds passes, zero does not.
  if (flags.poll_timeout <= base::Duration::zero() || flags.poll_timeout > kLongestPollTimeout) {
    return fmt::format("-poll-timeout must be above 0 and at most {}",
                       base::FormatDuration(kLongestPollTimeout));
  }
  // Zero is allowed and turns the rule off: the store refuses an upload only while the elapsed
  // time is below the window, so the later upload then wins whatever its priority.
  if (flags.priority_window < base::Duration::zero()) return "-priority-window must not be negative";
  if (flags.recent_window <= base::Duration::zero()) return "-recent-window must be above 0";
  if (flags.forget_after <= base::Duration::zero()) return "-forget-after must be above 0";
  if (flags.max_devices <= 0) return "-max-devices must be above 0";
  return {};
}

}  // namespace

OptionsOutcome ParseServerOptions(std::string program, const std::vector<std::string>& args,
                                  std::string_view tokens_variable) {
  Flags flags;
  base::FlagSet set(program);
  Define(set, flags);
  // fmt::runtime moves the check of the placeholders from compile time to run time. Since the text
  // is built before parsing, a bad placeholder in kAbout would throw on every start, not just with
  // -help.
  const std::string help = fmt::format(fmt::runtime(kAbout), program, kTokensVariable) + set.Usage();
  const auto outcome = set.Parse(args);
  // Comes before the value checks, so help is available without a token.
  if (std::holds_alternative<base::FlagSet::HelpRequested>(outcome)) return HelpText{help};
  if (const auto* malformed = std::get_if<base::FlagSet::Malformed>(&outcome)) {
    return UsageError{malformed->message, set.Usage()};
  }
  if (const auto& rest = std::get<base::FlagSet::Parsed>(outcome).rest; !rest.empty()) {
    return UsageError{fmt::format("unexpected argument {}", base::QuoteText(rest.front())), set.Usage()};
  }
  ServerOptions options;
  // The choice depends on the flags as given, before splitting: if `flags.tokens` holds just ",",
  // the variable is not consulted and Check reports that there is no token.
  options.service.tokens = flags.tokens.empty() ? SplitList(tokens_variable) : SplitLists(flags.tokens);
  if (std::string problem = Check(flags, options.service.tokens); !problem.empty()) {
    return UsageError{std::move(problem), set.Usage()};
  }
  if (auto listen = ParseListenAddress(flags.listen, options.http); !listen) {
    return UsageError{"-listen: " + listen.error().Message(), set.Usage()};
  }
  options.tls_cert = flags.tls_cert;
  options.tls_key = flags.tls_key;
  options.http.body_limit = protocol::kMaxBodyBytes;
  options.http.handler_threads = kHandlerThreads;
  options.http.body_timeout = kBodyTimeout;
  options.http.body_min_rate = kBodyMinRate;
  options.http.bodies_in_flight_limit = kBodiesInFlight;
  options.service.poll_timeout = flags.poll_timeout;
  options.service.store.priority_window = flags.priority_window;
  options.service.store.recent_window = flags.recent_window;
  options.service.store.forget_after = flags.forget_after;
  // Check has refused values below 1, so the cast cannot turn a negative number into a huge limit.
  options.service.store.max_devices = static_cast<std::size_t>(flags.max_devices);
  // The loop keeps the temporary list alive while its strings are moved into the set, where a
  // repeated ID is stored once.
  for (std::string& id : SplitLists(flags.disable)) options.service.store.disabled.insert(std::move(id));
  return options;
}

base::Status ParseListenAddress(std::string_view text, base::HttpServerOptions& http) {
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return base::Fail(fmt::format("{} is not address:port", base::QuoteText(text)));
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  // The brackets go before the test for an empty host, so "[]:80" is refused as having no address.
  // BaseUrl in main.cpp puts them back for display.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty())
    return base::Fail(fmt::format("{} has no address (such as 127.0.0.1)", base::QuoteText(text)));
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is not a digit, hence the comparison with the
  // end: "80x" leaves the x over and is refused. "70000" parses but exceeds 65535, and a number
  // too large for `value` sets `error`. Port 0 passes.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
    return base::Fail(fmt::format("{} has no valid port", base::QuoteText(text)));
  }
  // Written only once every check has passed, so a failed call leaves `http` as it was.
  http.address = std::string(host);
  http.port = static_cast<std::uint16_t>(value);
  return {};
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const auto comma = text.find(',');
    // Without a comma the count is npos, and substr takes all that is left. " a,,b " gives a and
    // b.
    const std::string_view item = base::TrimSpace(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    // Must return before the prefix is removed: npos + 1 wraps round to 0, which would remove
    // nothing and loop for ever.
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace quorel::tools
