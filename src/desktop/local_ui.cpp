#include "desktop/local_ui.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/core/fs.h"
#include "base/formats/hex.h"
#include "base/formats/html_escape.h"
#include "base/formats/number_parsing.h"
#include "base/formats/text_forms.h"
#include "base/net/url_query.h"
#include "desktop/browser.h"
#include "desktop/configuration_page.h"

namespace quorel::desktop {
namespace {

constexpr std::string_view kListenAddress = "127.0.0.1";
constexpr std::string_view kPageAddressFormat = "http://127.0.0.1:{}/{}/";
constexpr std::size_t kSecretBytes = 24;
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr std::string_view kPlaceholderToken = "placeholder";

constexpr std::string_view kOpenPath = "/open";
constexpr std::string_view kOpenedText = "Quorel configuration opened";
constexpr std::string_view kRunningText = "Quorel is running";
constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
constexpr std::string_view kForeignHostMessage = "403 forbidden: unknown host";
constexpr std::string_view kBadTargetMessage = "400 bad request: malformed path";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSecurityHeaders{{
    {"Cache-Control", "no-store"},
    {"Content-Security-Policy",
     "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; frame-ancestors "
     "'none'"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
}};

base::Result<std::string> random_secret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    return base::fail(fmt::format("read random bytes: {}", reason.data()));
  }
  return base::lower_hex(bytes);
}

// A path as it goes into a Location header: unreserved characters and "$&+,/:;=@" stay, every
// other byte is escaped with upper-case digits.
std::string escape_path(std::string_view path) {
  static constexpr boost::urls::grammar::lut_chars kept = boost::urls::unreserved_chars + "$&+,/:;=@";
  return boost::urls::encode(path, kept);
}

// The path a request router serves: rooted and lexically cleaned, with a trailing slash kept.
// (Boost.URL's normalize_path keeps empty segments and a leading "..", so it does not serve here.)
std::string routed_path(std::string_view path) {
  std::string cleaned = base::clean_path("/" + std::string(path));
  if (path.ends_with('/') && cleaned != "/") cleaned += '/';
  return cleaned;
}

// A browser marks a request that another site's page caused; our own senders never do.
bool from_another_site(const base::ServerRequest& request) {
  const auto site = request.header("Sec-Fetch-Site");
  return site && (base::ascii_equal_fold(*site, "cross-site") || base::ascii_equal_fold(*site, "same-site"));
}

base::ServerResponse plain_text(std::string_view body) {
  base::ServerResponse response;
  response.set_header("Content-Type", std::string(kTextContentType));
  response.body = std::string(body);
  return response;
}

std::string with_query(std::string location, std::string_view rawQuery) {
  if (!rawQuery.empty()) location += fmt::format("?{}", rawQuery);
  return location;
}

}  // namespace

bool adoptServerHint(Settings& settings, std::string_view hint) {
  Settings candidate = settings;
  candidate.Server = std::string(hint);
  candidate.Token = std::string(kPlaceholderToken);
  if (!candidate.Validate()) return false;
  while (hint.ends_with('/')) hint.remove_suffix(1);
  settings.Server = std::string(hint);
  return true;
}

base::Result<std::shared_ptr<localUI>> newLocalUI(Settings settings, SaveCallback onSave,
                                                  LocalUiOptions options) {
  auto secret = random_secret();
  if (!secret) return base::fail(secret.error());
  std::shared_ptr<localUI> ui(
      new localUI(std::move(*secret), std::move(settings), std::move(onSave), options));
  base::HttpServerOptions http;
  http.address = std::string(kListenAddress);
  http.port = options.port;
  http.header_timeout = options.headerTimeout;
  http.idle_timeout = kIdleTimeout;
  // Only the page's form is ever read from a body.
  http.body_limit = kFormBodyLimit;
  ui->port_ = http.port;
  auto server =
      base::HttpServer::start(http, [raw = ui.get()](base::ServerRequest request, base::Responder responder) {
        responder.send(raw->handler_(request));
      });
  if (!server) return base::fail(base::Error::wrap("start local configuration UI", server.error()));
  ui->port_ = (*server)->port();
  ui->server_ = std::move(*server);
  return ui;
}

localUI::localUI(std::string secret, Settings settings, SaveCallback onSave, const LocalUiOptions& options)
    : secret_(std::move(secret)),
      closeGrace_(options.closeGrace),
      environment_(options.environment),
      settings_(std::move(settings)),
      onSave_(std::move(onSave)),
      handler_(securityHeaders([this](const base::ServerRequest& request) { return route(request); })),
      opener_([this](const base::StopToken& stop) { openPages(stop); }) {}

localUI::~localUI() = default;

std::string localUI::URL() const { return fmt::format(kPageAddressFormat, port(), secret_); }

base::Status localUI::Open() const { return OpenBrowser(URL(), environment_); }

void localUI::Close() {
  if (server_) server_->shutdown(base::Clock::now() + closeGrace_);
}

Settings localUI::WorkingSettings() const {
  std::shared_lock lock(mu_);
  return settings_;
}

localUI::Handler localUI::securityHeaders(Handler next) {
  return [next = std::move(next)](const base::ServerRequest& request) {
    base::ServerResponse response = next(request);
    for (const auto& [name, value] : kSecurityHeaders) response.set_header(name, std::string(value));
    return response;
  };
}

bool localUI::ownHost(const base::ServerRequest& request) const {
  std::size_t count = 0;
  std::string_view host;
  for (const auto& [name, value] : request.headers) {
    if (base::ascii_equal_fold(name, "Host")) {
      ++count;
      host = value;
    }
  }
  if (count != 1) return false;
  return base::ascii_equal_fold(host, fmt::format("127.0.0.1:{}", port())) ||
         base::ascii_equal_fold(host, fmt::format("localhost:{}", port()));
}

base::ServerResponse localUI::route(const base::ServerRequest& http) {
  if (!ownHost(http)) return base::http_error(kForeignHostMessage, 403);
  const std::string_view target = http.target;
  const std::size_t question = target.find('?');
  const std::string_view rawPath = target.substr(0, question);
  auto path = rawPath.starts_with('/') ? base::path_unescape(rawPath) : std::nullopt;
  if (!path) return base::http_error(kBadTargetMessage, 400);
  const PageRequest request{
      .http = http,
      .path = std::move(*path),
      .rawQuery = question == std::string_view::npos ? std::string_view() : target.substr(question + 1),
  };
  const std::string cleaned = routed_path(request.path);
  if (cleaned != request.path) {
    return redirect(request, with_query(escape_path(cleaned), request.rawQuery), 301);
  }
  const std::string page = pagePath();
  if (request.path == kOpenPath) return handleOpen(request);
  if (request.path == page + "save") return handleSave(request);
  if (request.path.starts_with(page)) return handleConfiguration(request);
  if (request.path + "/" == page) return redirect(request, with_query(page, request.rawQuery), 301);
  return base::http_error(kNotFoundMessage, 404);
}

base::ServerResponse localUI::handleOpen(const PageRequest& request) {
  if (request.http.method != "GET") return base::http_error(kMethodNotAllowedMessage, 405);
  if (!from_another_site(request.http)) {
    const std::string hint(base::trim_space(base::query_value(request.rawQuery, "server").value_or("")));
    if (!hint.empty()) {
      // Copy, validation and store under one exclusive hold, so a save in between is not
      // overwritten with an older record; validation does no input or output.
      std::unique_lock lock(mu_);
      adoptServerHint(settings_, hint);
    }
    if (base::query_value(request.rawQuery, "background") == "1") {
      requestOpen();
      return plain_text(kOpenedText);
    }
    if (base::query_value(request.rawQuery, "ping") == "1") return plain_text(kRunningText);
  }
  return redirect(request, URL(), 302);
}

base::ServerResponse localUI::redirectError(const PageRequest& request, std::string_view message) const {
  return redirect(request, fmt::format("{}?error={}", pagePath(), base::query_escape(message)), 303);
}

base::ServerResponse localUI::redirect(const PageRequest& request, std::string location, int status) {
  base::ServerResponse response;
  response.status = status;
  const std::string_view method = request.http.method;
  if (method == "GET" || method == "HEAD") response.set_header("Content-Type", "text/html; charset=utf-8");
  if (method == "GET") {
    response.body =
        fmt::format("<a href=\"{}\">{}</a>.\n\n", base::html_escape(location), base::status_text(status));
  }
  response.set_header("Location", std::move(location));
  return response;
}

void localUI::requestOpen() {
  {
    std::lock_guard lock(openMu_);
    ++pendingOpens_;
  }
  openWanted_.NotifyOne();
}

void localUI::openPages(const base::StopToken& stop) {
  while (true) {
    {
      std::unique_lock lock(openMu_);
      if (!openWanted_.Wait(lock, stop, [this] { return pendingOpens_ > 0; })) return;
      --pendingOpens_;
    }
    // Whether the browser came up is not observed; the caller already has its answer.
    (void)Open();
  }
}

// The two handlers of the configuration page and its form.

namespace {

using FormValues = std::vector<std::pair<std::string, std::string>>;

bool is_form_body(const base::ServerRequest& request) {
  std::string_view type = request.header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  return base::ascii_equal_fold(base::trim_space(type), "application/x-www-form-urlencoded");
}

// The body's fields first, then the address's; nullopt when either is malformed or the body
// is over the bound.
std::optional<FormValues> parse_form(const PageRequest& request) {
  FormValues form;
  if (is_form_body(request.http)) {
    if (request.http.body_too_large) return std::nullopt;
    auto body = base::parse_query_strict(request.http.body);
    if (!body) return std::nullopt;
    form = std::move(*body);
  }
  auto query = base::parse_query_strict(request.rawQuery);
  if (!query) return std::nullopt;
  std::ranges::move(*query, std::back_inserter(form));
  return form;
}

std::string first_value(const FormValues& form, std::string_view key) {
  const auto found = std::ranges::find(form, key, &FormValues::value_type::first);
  return found == form.end() ? std::string() : found->second;
}

}  // namespace

base::ServerResponse localUI::handleConfiguration(const PageRequest& request) const {
  if (request.path != pagePath()) return base::http_error(kNotFoundMessage, 404);
  if (request.http.method != "GET") return base::http_error(kMethodNotAllowedMessage, 405);
  Settings settings;
  {
    std::shared_lock lock(mu_);
    settings = settings_;
  }
  base::ServerResponse response;
  response.set_header("Content-Type", "text/html; charset=utf-8");
  response.body = renderConfiguration(configurationViewFor(std::move(settings), request.rawQuery));
  return response;
}

base::ServerResponse localUI::handleSave(const PageRequest& request) {
  if (request.http.method != "POST") return base::http_error(kMethodNotAllowedMessage, 405);
  const auto form = parse_form(request);
  if (!form) return base::http_error(kInvalidFormMessage, 400);
  const auto priority = base::parse_decimal_int(first_value(*form, "priority"));
  if (!priority) return redirectError(request, kPriorityFormatMessage);
  const auto seconds = base::parse_float64(first_value(*form, "pollInterval"));
  if (!seconds) return redirectError(request, kPollIntervalFormatMessage);
  Settings next;
  {
    std::shared_lock lock(mu_);
    next.DeviceID = settings_.DeviceID;
  }
  next.Server = first_value(*form, "server");
  next.Token = first_value(*form, "token");
  next.Name = first_value(*form, "name");
  next.Priority = *priority;
  next.PollInterval = secondsToInterval(*seconds);
  next.Autostart = first_value(*form, "autostart") == "on";
  next.normalize();
  {
    // Stored before validation, so the page shown after a refused save holds what was sent.
    std::unique_lock lock(mu_);
    settings_ = next;
  }
  if (auto valid = next.Validate(); !valid) return redirectError(request, valid.error().message());
  if (auto saved = onSave_(next); !saved) return redirectError(request, saved.error().message());
  return redirect(request, pagePath() + "?saved=1", 303);
}

}  // namespace quorel::desktop
