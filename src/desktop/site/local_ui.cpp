/*
 * Routes each HTTP request of the local configuration site from its peer check to a page, a
 * redirect or an error reply. NewLocalUi draws the secret, builds the object and starts the
 * server, whose callback runs `handler_`: AccessOf decides what the peer may reach, Route checks
 * host and path and picks a handler, and SecurityHeaders finishes the reply. HandleOpen and
 * HandleSave change the working settings under `mu_`, which HandleConfiguration copies for
 * rendering. A background open goes through a counter to a thread of its own, so the request is
 * answered without waiting for a browser.
 */
#include "desktop/site/local_ui.h"

#include <fmt/format.h>

#include <array>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/core/ascii.h"
#include "base/core/fs.h"
#include "base/core/hex.h"
#include "base/core/log.h"
#include "base/core/secure_random.h"
#include "base/formats/html_escape.h"
#include "base/formats/number_parsing.h"
#include "base/formats/text_forms.h"
#include "base/net/peer_user.h"
#include "base/net/url_query.h"
#include "desktop/browser.h"
#include "desktop/site/configuration_page.h"

namespace quorel::desktop {
namespace {

constexpr std::string_view kListenAddress = "127.0.0.1";
constexpr std::string_view kPageAddressFormat = "http://127.0.0.1:{}/{}/";
// Each byte becomes two hexadecimal digits, so 24 bytes give the 48 characters of the path prefix.
constexpr std::size_t kSecretBytes = 24;
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr std::string_view kPlaceholderToken = "placeholder";

constexpr std::string_view kOpenPath = "/open";
constexpr std::string_view kOpenedText = "Quorel configuration opened";
constexpr std::string_view kRunningText = "Quorel is running";
constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
constexpr std::string_view kForeignHostMessage = "403 forbidden: unknown host";
constexpr std::string_view kBadTargetMessage = "400 bad request: malformed path";
constexpr std::string_view kForeignUserMessage = "forbidden";

// "no-store" keeps the page with its settings out of caches, and "no-referrer" keeps the secret
// path out of the Referer header of requests the page leads to.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSecurityHeaders{{
    {"Cache-Control", "no-store"},
    {"Content-Security-Policy",
     "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; frame-ancestors "
     "'none'"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
}};

base::Result<std::string> RandomSecret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  if (auto filled = base::FillSecureRandom(bytes); !filled) return base::Fail(filled.error());
  return base::LowerHex(bytes);
}

// A path as it goes into a Location header: unreserved characters and "$&+,/:;=@" stay, every
// other byte is escaped with upper-case digits.
std::string EscapePath(std::string_view path) {
  // The input is a decoded path, so "?" and "%" must be escaped again: a decoded "/a?b" becomes
  // "/a%3Fb", where a bare "?" would start a query.
  static constexpr boost::urls::grammar::lut_chars kKept = boost::urls::unreserved_chars + "$&+,/:;=@";
  return boost::urls::encode(path, kKept);
}

// The path a request router serves: rooted and lexically cleaned, with a trailing slash kept.
// (Boost.URL's normalize_path keeps empty segments and a leading "..", so it does not serve here.)
std::string RoutedPath(std::string_view path) {
  // The added "/" roots a path that lacks one; on a rooted path it only doubles the slash, which
  // cleaning folds away. "/a/../open" gives "/open", and "//open/" gives "/open/" because the next
  // line puts the trailing slash back.
  std::string cleaned = base::CleanPath("/" + std::string(path));
  if (path.ends_with('/') && cleaned != "/") cleaned += '/';
  return cleaned;
}

// A browser marks a request that another site's page caused; our own senders never do.
bool FromAnotherSite(const base::ServerRequest& request) {
  // A request without the header counts as our own, since senders other than browsers do not set
  // it. "same-origin" and "none" pass as well.
  const auto site = request.Header("Sec-Fetch-Site");
  return site && (base::AsciiEqualFold(*site, "cross-site") || base::AsciiEqualFold(*site, "same-site"));
}

base::ServerResponse PlainText(std::string_view body) {
  base::ServerResponse response;
  response.SetHeader("Content-Type", std::string(kTextContentType));
  response.body = std::string(body);
  return response;
}

std::string WithQuery(std::string location, std::string_view raw_query) {
  if (!raw_query.empty()) location += fmt::format("?{}", raw_query);
  return location;
}

}  // namespace

// A failure and nullopt mean different things to AccessOf: a failure is refused everywhere, while
// nullopt may still get the secret path.
base::Result<std::optional<uid_t>> ConnectionPeerUser(const base::ServerRequest& request) {
  const auto local = base::TcpEndpoint::Parse(request.local);
  const auto peer = base::TcpEndpoint::Parse(request.remote);
  if (!local || !peer) return base::Fail("find the peer's user: unknown connection ends");
  return base::PeerUser(*local, *peer);
}

bool AdoptServerHint(Settings& settings, std::string_view hint) {
  // Validation runs on a copy, so a refused hint leaves `settings` untouched and the placeholder
  // token stays out of it.
  Settings candidate = settings;
  candidate.server = std::string(hint);
  candidate.token = std::string(kPlaceholderToken);
  if (!candidate.Validate()) return false;
  settings.server = std::string(base::TrimTrailingSlashes(hint));
  return true;
}

base::Result<std::shared_ptr<LocalUi>> NewLocalUi(Settings settings, SaveCallback on_save,
                                                  LocalUiOptions options) {
  auto secret = RandomSecret();
  if (!secret) return base::Fail(secret.error());
  std::shared_ptr<LocalUi> ui(
      new LocalUi(std::move(*secret), std::move(settings), std::move(on_save), options));
  base::HttpServerOptions http;
  http.address = std::string(kListenAddress);
  http.port = options.port;
  http.header_timeout = options.header_timeout;
  http.idle_timeout = kIdleTimeout;
  // Only the page's form is ever read from a body.
  http.body_limit = kFormBodyLimit;
  // Stored before the start because a request can arrive before Start returns, and OwnHost
  // compares its Host with this port.
  ui->port_ = http.port;
  // The callback holds a plain pointer: `ui` owns the server, so a shared pointer here would form
  // a cycle and neither would be destroyed. If the start fails, `ui` is released on return.
  auto server =
      base::HttpServer::Start(http, [raw = ui.get()](base::ServerRequest request, base::Responder responder) {
        responder.Send(raw->handler_(request));
      });
  if (!server) return base::Fail(base::Error::Wrap("start local configuration UI", server.error()));
  // With `options.port` 0 the number is known only now; URL and OwnHost use the bound port from
  // here on.
  ui->port_ = (*server)->Port();
  ui->server_ = std::move(*server);
  return ui;
}

// Members are built in the order the class declares them. `opener_` comes after the secret, the
// environment, the port and the mutex, condition and counter its loop uses, so moving it up would
// let its thread touch members not yet built.
LocalUi::LocalUi(std::string secret, Settings settings, SaveCallback on_save, const LocalUiOptions& options)
    : secret_(std::move(secret)),
      close_grace_(options.close_grace),
      environment_(options.environment),
      own_user_(options.own_user),
      peer_user_(options.peer_user),
      unknown_peers_may_be_own_(options.unknown_peers_may_be_own),
      settings_(std::move(settings)),
      on_save_(std::move(on_save)),
      handler_(SecurityHeaders([this](const base::ServerRequest& request) {
        // Runs inside the SecurityHeaders wrapper, so a refused peer's 403 carries the headers
        // too.
        const PeerAccess access = AccessOf(request);
        if (access == PeerAccess::kNothing) return base::HttpError(kForeignUserMessage, 403);
        return Route(request, access);
      })),
      opener_([this](const base::StopToken& stop) { OpenPages(stop); }) {}

// Members go in reverse order: the server first, so that no handler can ask for another page, then
// the opener, which is stopped and joined while the state it uses still exists.
LocalUi::~LocalUi() = default;

std::string LocalUi::URL() const { return fmt::format(kPageAddressFormat, Port(), secret_); }

base::Status LocalUi::Open() const { return OpenBrowser(URL(), environment_); }

// The grace counts from this call as one deadline for the whole shutdown, not per request.
// `server_` stays set, so a repeated call reaches the same server.
void LocalUi::Close() {
  if (server_) server_->Shutdown(base::Clock::now() + close_grace_);
}

void LocalUi::AdoptSwitches(const Settings& saved) {
  const base::WriterLock lock(mu_);
  settings_.autostart = saved.autostart;
  settings_.paused = saved.paused;
}

Settings LocalUi::WorkingSettings() const {
  const base::ReaderLock lock(mu_);
  return settings_;
}

LocalUi::Handler LocalUi::SecurityHeaders(Handler next) {
  return [next = std::move(next)](const base::ServerRequest& request) {
    base::ServerResponse response = next(request);
    for (const auto& [name, value] : kSecurityHeaders) response.SetHeader(name, std::string(value));
    return response;
  };
}

// Exactly one Host header is required, so a request with none or with two is refused. The port
// must be present: at port 48418 "LocalHost:48418" passes and "localhost" does not.
bool LocalUi::OwnHost(const base::ServerRequest& request) const {
  std::size_t count = 0;
  std::string_view host;
  for (const auto& [name, value] : request.headers) {
    if (base::AsciiEqualFold(name, "Host")) {
      ++count;
      host = value;
    }
  }
  if (count != 1) return false;
  return base::AsciiEqualFold(host, fmt::format("127.0.0.1:{}", Port())) ||
         base::AsciiEqualFold(host, fmt::format("localhost:{}", Port()));
}

LocalUi::PeerAccess LocalUi::AccessOf(const base::ServerRequest& request) {
  const auto user = peer_user_(request);
  // A nullopt user compares unequal to `own_user_`, so an unknown peer goes on to the cases below.
  if (user && *user == own_user_) return PeerAccess::kEverything;
  const bool known = user && user->has_value();
  // A failed lookup, a known other user, or an unknown one where unknown peers cannot be our own
  // gets nothing. What remains is an unknown user on a system that may hide our own connections.
  const PeerAccess access =
      !user || known || !unknown_peers_may_be_own_ ? PeerAccess::kNothing : PeerAccess::kSecretPath;
  {
    const base::MutexLock lock(logged_mu_);
    // Failed lookups and unknown users share the nullopt entry, so whichever comes first is logged
    // and the other then stays silent. The lock ends before the log line is written.
    if (!logged_users_.insert(known ? *user : std::nullopt).second) return access;
  }
  if (known) {
    base::Logf("configuration UI refused requests from user {}", **user);
  } else if (!user) {
    base::Logf("configuration UI refused requests from an unknown user: {}", user.error().Message());
  } else if (access == PeerAccess::kNothing) {
    base::LogLine("configuration UI refused requests from an unknown user");
  } else {
    base::LogLine("configuration UI serves requests from an unknown user under the page address only");
  }
  return access;
}

base::ServerResponse LocalUi::Route(const base::ServerRequest& http, PeerAccess access) {
  if (!OwnHost(http)) return base::HttpError(kForeignHostMessage, 403);
  const auto [raw_path, raw_query] = base::SplitTarget(http.target);
  // A target that does not start with "/", such as "*", is answered 400 just like one with a
  // broken escape.
  auto path = raw_path.starts_with('/') ? base::PathUnescape(raw_path) : std::nullopt;
  if (!path) return base::HttpError(kBadTargetMessage, 400);
  // `raw_query` and `http` refer into the caller's request, so a PageRequest must not outlive it.
  const PageRequest request{.http = http, .path = std::move(*path), .raw_query = raw_query};
  const std::string cleaned = RoutedPath(request.path);
  const std::string page = PagePath();
  // The cleaned path is tested, so "/SECRET/../open" counts as "/open" and is refused. The last
  // condition lets "/SECRET" through to its redirect.
  if (access == PeerAccess::kSecretPath && !cleaned.starts_with(page) && cleaned + "/" != page) {
    return base::HttpError(kForeignUserMessage, 403);
  }
  // Handlers compare paths exactly, so any other spelling is sent to the cleaned one first, its
  // query kept as sent.
  if (cleaned != request.path) {
    return Redirect(request, WithQuery(EscapePath(cleaned), request.raw_query), 301);
  }
  if (request.path == kOpenPath) return HandleOpen(request);
  // Must come before the prefix test below, which "/SECRET/save" would also match.
  if (request.path == page + "save") return HandleSave(request);
  if (request.path.starts_with(page)) return HandleConfiguration(request);
  if (request.path + "/" == page) return Redirect(request, WithQuery(page, request.raw_query), 301);
  return base::HttpError(kNotFoundMessage, 404);
}

base::ServerResponse LocalUi::HandleOpen(const PageRequest& request) {
  if (request.http.method != "GET") return base::HttpError(kMethodNotAllowedMessage, 405);
  if (!FromAnotherSite(request.http)) {
    // A missing `server` and a blank one both end up empty and leave the settings alone.
    const std::string hint(base::TrimSpace(base::QueryValue(request.raw_query, "server").value_or("")));
    if (!hint.empty()) {
      // Copy, validation and store under one exclusive hold, so a save in between is not
      // overwritten with an older record; validation does no input or output.
      const base::WriterLock lock(mu_);
      // The result is ignored: a refused hint changes nothing and the page still opens. An
      // accepted one changes the working settings only; `on_save_` is not called until the form is
      // submitted.
      AdoptServerHint(settings_, hint);
    }
    // Tested before `ping`, so a request with both opens the page.
    if (base::QueryValue(request.raw_query, "background") == "1") {
      RequestOpen();
      return PlainText(kOpenedText);
    }
    if (base::QueryValue(request.raw_query, "ping") == "1") return PlainText(kRunningText);
  }
  return Redirect(request, URL(), 302);
}

// Status 303 makes the browser fetch the page with GET after the POST, so reloading it does not
// submit the form again.
base::ServerResponse LocalUi::RedirectError(const PageRequest& request, std::string_view message) const {
  return Redirect(request, fmt::format("{}?error={}", PagePath(), base::QueryEscape(message)), 303);
}

base::ServerResponse LocalUi::Redirect(const PageRequest& request, std::string location, int status) {
  base::ServerResponse response;
  response.status = status;
  const std::string_view method = request.http.method;
  if (method == "GET" || method == "HEAD") response.SetHeader("Content-Type", "text/html; charset=utf-8");
  if (method == "GET") {
    response.body =
        fmt::format("<a href=\"{}\">{}</a>.\n\n", base::HtmlEscape(location), base::StatusText(status));
  }
  // Set last because it moves `location`, which the body above still reads.
  response.SetHeader("Location", std::move(location));
  return response;
}

void LocalUi::RequestOpen() {
  {
    // A counter, not a flag: two requests before the opener wakes open two pages.
    const base::MutexLock lock(open_mu_);
    ++pending_opens_;
  }
  open_wanted_.NotifyOne();
}

void LocalUi::OpenPages(const base::StopToken& stop) {
  while (true) {
    {
      const base::MutexLock lock(open_mu_);
      // The count is checked again after each wake-up. If a stop comes with two pages pending,
      // both are opened first; then the wait ends with the count at 0 and the loop returns.
      while (pending_opens_ == 0) {
        if (!open_wanted_.WaitUntil(open_mu_, stop)) break;
      }
      // A page asked for before the stop still opens.
      if (pending_opens_ == 0) return;
      // Taken off under the lock, while Open runs after its release, so a slow browser start does
      // not hold up RequestOpen.
      --pending_opens_;
    }
    // Whether the browser came up is not observed; the caller already has its answer.
    (void)Open();
  }
}

// The two handlers of the configuration page and its form.

namespace {

using FormValues = std::vector<std::pair<std::string, std::string>>;

bool IsFormBody(const base::ServerRequest& request) {
  std::string_view type = request.Header("Content-Type").value_or("");
  // Cuts parameters such as "; charset=utf-8"; without a ";" the whole value stays.
  type = type.substr(0, type.find(';'));
  return base::AsciiEqualFold(base::TrimSpace(type), "application/x-www-form-urlencoded");
}

// The body's fields first, then the address's; nullopt when either is malformed or the body
// is over the bound.
std::optional<FormValues> ParseForm(const PageRequest& request) {
  // A body of another type is ignored rather than refused, which leaves the address's fields.
  FormValues form;
  if (IsFormBody(request.http)) {
    if (request.http.body_too_large) return std::nullopt;
    auto body = base::ParseQueryStrict(request.http.body);
    if (!body) return std::nullopt;
    form = std::move(*body);
  }
  auto query = base::ParseQueryStrict(request.raw_query);
  if (!query) return std::nullopt;
  // Appended after the body's fields, so FirstValue prefers the body when both carry a key.
  std::ranges::move(*query, std::back_inserter(form));
  return form;
}

// A missing field and an empty one look the same to the caller.
std::string FirstValue(const FormValues& form, std::string_view key) {
  const auto found = std::ranges::find(form, key, &FormValues::value_type::first);
  return found == form.end() ? std::string() : found->second;
}

}  // namespace

base::ServerResponse LocalUi::HandleConfiguration(const PageRequest& request) const {
  // Route sends every path under the prefix except "save" here, so "/SECRET/other" gets its 404 at
  // this point.
  if (request.path != PagePath()) return base::HttpError(kNotFoundMessage, 404);
  if (request.http.method != "GET") return base::HttpError(kMethodNotAllowedMessage, 405);
  Settings settings;
  {
    // Held just for the copy; rendering runs unlocked and does not delay a save.
    const base::ReaderLock lock(mu_);
    settings = settings_;
  }
  base::ServerResponse response;
  response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.body = RenderConfiguration(ConfigurationViewFor(std::move(settings), request.raw_query));
  return response;
}

base::ServerResponse LocalUi::HandleSave(const PageRequest& request) {
  if (request.http.method != "POST") return base::HttpError(kMethodNotAllowedMessage, 405);
  const auto form = ParseForm(request);
  if (!form) return base::HttpError(kInvalidFormMessage, 400);
  // A failure in this or the next two fields returns before `settings_` is written, so the page
  // then shows the earlier values, not those sent.
  const auto priority = base::ParseDecimalInt(FirstValue(*form, "priority"));
  if (!priority) return RedirectError(request, kPriorityFormatMessage);
  const auto seconds = base::ParseFloat64(FirstValue(*form, "pollInterval"));
  if (!seconds) return RedirectError(request, kPollIntervalFormatMessage);
  // A form without the field syncs both ways, as a settings file without it does.
  const std::string direction_name = FirstValue(*form, "direction");
  const base::Result<agent::SyncDirection> direction =
      direction_name.empty() ? agent::SyncDirection::kBoth : agent::ParseSyncDirection(direction_name);
  if (!direction) return RedirectError(request, kDirectionFormatMessage);
  Settings next;
  {
    const base::ReaderLock lock(mu_);
    // The one field carried over from the working settings; the others come from the form or keep
    // the defaults of a new Settings.
    next.device_id = settings_.device_id;
  }
  next.server = FirstValue(*form, "server");
  next.token = FirstValue(*form, "token");
  next.name = FirstValue(*form, "name");
  next.priority = *priority;
  // "0.25" becomes 250 ms. Out-of-range numbers turn into a bound here and are refused by Validate
  // below.
  next.poll_interval = SecondsToInterval(*seconds);
  // Browsers leave an unchecked box out of the form, so a missing field means off.
  next.autostart = FirstValue(*form, "autostart") == "on";
  next.paused = FirstValue(*form, "paused") == "on";
  next.direction = *direction;
  next.passphrase = FirstValue(*form, "passphrase");
  // Done before the store, so the page, Validate and the callback all get the same record.
  next.Normalize();
  {
    // Stored before validation, so the page shown after a refused save holds what was sent.
    const base::WriterLock lock(mu_);
    settings_ = next;
  }
  if (auto valid = next.Validate(); !valid) return RedirectError(request, valid.error().Message());
  // Called without a lock, as it may block. If it fails, the working settings keep the new values
  // and the page shows them with the error.
  if (auto saved = on_save_(next); !saved) return RedirectError(request, saved.error().Message());
  return Redirect(request, PagePath() + "?saved=1", 303);
}

}  // namespace quorel::desktop
