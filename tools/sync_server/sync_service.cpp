#include "sync_server/sync_service.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstdint>
#include <memory>

#include "base/core/ascii.h"
#include "base/core/log.h"
#include "base/core/quote.h"
#include "base/core/sha256.h"
#include "base/formats/base64.h"
#include "base/formats/text_forms.h"
#include "base/net/url_query.h"
#include "protocol/digest.h"
#include "sync_server/dashboard.h"

namespace quorel::tools {
namespace {

constexpr std::string_view kBearerScheme = "bearer";
constexpr std::string_view kBasicScheme = "basic";
constexpr std::size_t kMaxIdentityBytes = 1024;
// File names and media types are short on every system; longer ones are abuse.
constexpr std::size_t kMaxItemFieldBytes = 255;

constexpr std::string_view kMissingToken = "missing bearer token";
constexpr std::string_view kInvalidToken = "invalid token";
constexpr std::string_view kMethodNotAllowed = "method not allowed";
constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kBadWait = "wait must be 0 or 1";
constexpr std::string_view kBadPage = "page must be a whole number from 1 on";
constexpr std::string_view kDashboardLogin =
    "the dashboard needs an access token: give it as the password (any user name)";
constexpr std::string_view kDashboardRealm = R"(Basic realm="Quorel sync server", charset="UTF-8")";

// The credentials of an "Authorization: <scheme> <credentials>" header; nullopt when the
// header is missing or names another scheme.
std::optional<std::string_view> Credentials(const base::ServerRequest& request, std::string_view scheme) {
  const auto header = request.Header("Authorization");
  if (!header) return std::nullopt;
  const std::string_view value = base::TrimSpace(*header);
  const auto space = value.find(' ');
  if (space == std::string_view::npos || !base::AsciiEqualFold(value.substr(0, space), scheme)) {
    return std::nullopt;
  }
  return base::TrimSpace(value.substr(space + 1));
}

// The token of an "Authorization: Bearer <token>" header; nullopt when there is none.
std::optional<std::string_view> BearerToken(const base::ServerRequest& request) {
  return Credentials(request, kBearerScheme);
}

// The password of an "Authorization: Basic <base64 of user:password>" header.
std::optional<std::string> BasicPassword(const base::ServerRequest& request) {
  const auto credentials = Credentials(request, kBasicScheme);
  if (!credentials) return std::nullopt;
  auto decoded = base::Base64Decode(*credentials);
  if (!decoded) return std::nullopt;
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return decoded->substr(colon + 1);
}

base::ServerResponse MethodNotAllowed(std::string allowed) {
  auto response = base::HttpError(kMethodNotAllowed, 405);
  response.SetHeader("Allow", std::move(allowed));
  return response;
}

// The dashboard page asked for, from 1; nullopt for a malformed value.
std::optional<std::size_t> PageOf(std::string_view target) {
  const auto text = base::QueryValue(base::SplitTarget(target).query, "page");
  if (!text) return 1;
  std::size_t page = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), page);
  if (text->empty() || error != std::errc() || end != text->data() + text->size() || page == 0 ||
      page > SIZE_MAX / kDevicesPerPage) {
    return std::nullopt;
  }
  return page;
}

std::vector<std::string> DigestsOf(const std::vector<std::string>& tokens) {
  std::vector<std::string> digests;
  for (const std::string& token : tokens) digests.push_back(base::Sha256Hex(token));
  return digests;
}

base::ServerResponse JsonResponse(std::string body) {
  base::ServerResponse response;
  response.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  response.body = std::move(body);
  return response;
}

base::ServerResponse AnswerResponse(const Answer& answer) {
  if (!answer.pending)
    return JsonResponse(protocol::EncodeSyncResponse(answer.enabled, answer.selected, nullptr));
  const protocol::EncodedPending pending{answer.pending->item_json, answer.pending->version};
  return JsonResponse(protocol::EncodeSyncResponse(answer.enabled, answer.selected, &pending));
}

// The text of what is wrong with a request, or nullopt when nothing is.
std::optional<std::string> RequestProblem(const protocol::SyncRequest& sync) {
  if (sync.id.empty()) return "missing device id";
  if (sync.id.size() > kMaxIdentityBytes || sync.name.size() > kMaxIdentityBytes ||
      sync.platform.size() > kMaxIdentityBytes) {
    return fmt::format("device id, name and platform are limited to {} bytes", kMaxIdentityBytes);
  }
  if (sync.clipboard) {
    const std::string& kind = sync.clipboard->kind;
    if (!protocol::ParseContentKind(kind)) {
      return fmt::format("unsupported clipboard kind {}", base::QuoteText(kind));
    }
    if (sync.clipboard->name.size() > kMaxItemFieldBytes ||
        sync.clipboard->mime.size() > kMaxItemFieldBytes) {
      return fmt::format("item name and mime are limited to {} bytes", kMaxItemFieldBytes);
    }
  }
  return std::nullopt;
}

Hello HelloOf(const protocol::SyncRequest& sync) {
  return Hello{sync.id, sync.name, sync.platform, sync.priority, sync.acknowledged_version};
}

Upload UploadOf(const protocol::Content& content, bool changed) {
  const std::size_t size = protocol::ClipboardContentBytes(content);
  std::string item_json;
  item_json.reserve(protocol::ContentJsonSize(content));
  protocol::AppendContentJson(item_json, content);
  return Upload{content.kind, size, std::move(item_json), changed};
}

void LogContact(std::string_view id, const Hello& hello, const ContactChanges& changes) {
  const std::string quoted = base::QuoteText(id);
  if (changes.joined) {
    base::Logf("device {} joined: {} ({}), priority={}", quoted, base::QuoteText(hello.name),
               base::QuoteText(hello.platform), hello.priority);
  }
  if (changes.renamed) {
    base::Logf("device {} is now {}, priority={}", quoted, base::QuoteText(hello.name), hello.priority);
  }
  if (changes.acknowledged) base::Logf("device {} acknowledged version {}", quoted, *changes.acknowledged);
}

void LogUpload(std::string_view id, const UploadResult& result) {
  const std::string quoted = base::QuoteText(id);
  if (result.verdict == UploadVerdict::kDisabled) {
    base::Logf("ignored upload from switched-off device {}", quoted);
    return;
  }
  const SharedItem& current = *result.current;
  switch (result.verdict) {
    case UploadVerdict::kAccepted:
      base::Logf("version {}: {} of {} bytes from device {}", current.version, current.kind, current.size,
                 quoted);
      return;
    case UploadVerdict::kDisabled:
      return;
    case UploadVerdict::kKeptSnapshot:
      base::Logf("kept version {}: start-up snapshot from device {} does not replace it", current.version,
                 quoted);
      return;
    case UploadVerdict::kKeptOutranked:
      base::Logf("kept version {}: device {} is outranked by device {} (priority {})", current.version,
                 quoted, base::QuoteText(current.device_id), current.priority);
      return;
  }
}

}  // namespace

SyncService::SyncService(ServiceSettings settings)
    : token_digests_(DigestsOf(settings.tokens)), polls_(std::move(settings.store), settings.poll_timeout) {}

void SyncService::Handle(base::ServerRequest request, base::Responder responder) {
  if (auto refusal = CheckHead(request)) return responder.Send(std::move(*refusal));
  if (base::SplitTarget(request.target).path == protocol::kSyncPath)
    return HandleSync(std::move(request), std::move(responder));
  HandleDashboard(request, std::move(responder));
}

std::optional<base::ServerResponse> SyncService::CheckHead(const base::ServerRequest& head) const {
  const std::string_view path = base::SplitTarget(head.target).path;
  if (path == protocol::kSyncPath) {
    if (head.method != "POST") return MethodNotAllowed("POST");
    if (const auto token = BearerToken(head); !token || !Authorized(*token)) {
      auto response = base::HttpError(token ? kInvalidToken : kMissingToken, 401);
      response.SetHeader("WWW-Authenticate", "Bearer");
      return response;
    }
    return std::nullopt;
  }
  if (path == kDashboardPath) {
    if (head.method != "GET" && head.method != "HEAD") return MethodNotAllowed("GET, HEAD");
    if (!DashboardAuthorized(head)) {
      auto response = base::HttpError(kDashboardLogin, 401);
      response.SetHeader("WWW-Authenticate", std::string(kDashboardRealm));
      return response;
    }
    return std::nullopt;
  }
  return base::HttpError(kNotFound, 404);
}

void SyncService::HandleSync(base::ServerRequest request, base::Responder responder) {
  if (request.body_too_large) {
    return responder.Send(
        base::HttpError(fmt::format("request body exceeds {} bytes", protocol::kMaxBodyBytes), 413));
  }
  const auto wait = base::QueryValue(base::SplitTarget(request.target).query, protocol::kWaitParameter);
  if (wait && *wait != "0" && *wait != "1") return responder.Send(base::HttpError(kBadWait, 400));
  auto sync = protocol::DecodeSyncRequest(request.body);
  if (!sync) return responder.Send(base::HttpError("invalid request: " + sync.error().Message(), 400));
  if (auto problem = RequestProblem(*sync)) return responder.Send(base::HttpError(*problem, 400));
  if (sync->clipboard) return HandleUpload(*sync, std::move(responder));
  HandlePoll(request, std::move(*sync), wait == "1", std::move(responder));
}

bool SyncService::Authorized(std::string_view token) const {
  const std::string digest = base::Sha256Hex(token);
  bool match = false;
  for (const std::string& known : token_digests_) {
    match |= CRYPTO_memcmp(digest.data(), known.data(), digest.size()) == 0;
  }
  return match;
}

bool SyncService::DashboardAuthorized(const base::ServerRequest& request) const {
  if (const auto token = BearerToken(request)) return Authorized(*token);
  const auto password = BasicPassword(request);
  return password && Authorized(*password);
}

void SyncService::HandleUpload(const protocol::SyncRequest& sync, base::Responder responder) {
  const Hello hello = HelloOf(sync);
  Upload upload = UploadOf(*sync.clipboard, sync.clipboard_changed);
  const Moment now = Moment::Now();
  base::Result<ContactChanges> changes;
  UploadResult result;
  Answer answer;
  std::vector<HeldPolls::Answered> woken;
  {
    const base::MutexLock lock(polls_.Mutex());
    SyncStore& store = polls_.Store();
    changes = store.Contact(hello, now);
    if (changes) {
      result = store.AddUpload(hello.id, hello.priority, std::move(upload), now);
      answer = store.AnswerFor({hello.id, sync.supports_binary}, now);
      if (result.verdict == UploadVerdict::kAccepted) woken = polls_.TakePending(now);
    }
  }
  if (!changes) return responder.Send(base::HttpError(changes.error().Message(), 503));
  LogContact(hello.id, hello, *changes);
  LogUpload(hello.id, result);
  // The uploader learns nothing from its own upload's answer; the item reaches others by poll.
  answer.pending = nullptr;
  responder.Send(AnswerResponse(answer));
  for (const HeldPolls::Answered& poll : woken) poll.Send();
}

void SyncService::HandlePoll(const base::ServerRequest& request, protocol::SyncRequest sync, bool wait,
                             base::Responder responder) {
  const std::uint64_t ticket = polls_.NewTicket();
  base::CancelRegistration registration;
  if (wait) {
    registration = request.context.OnCancel([this, ticket] { polls_.Abandon(ticket); });
    // The device went away already: nobody is left to answer.
    if (request.context.Done()) return;
  }
  const Hello hello = HelloOf(sync);
  const Moment now = Moment::Now();
  // Shared with the reply of a held poll, which only the registry calls once it holds it.
  const auto shared_responder = std::make_shared<base::Responder>(std::move(responder));
  base::Result<ContactChanges> changes;
  Answer answer;
  bool held = false;
  {
    const base::MutexLock lock(polls_.Mutex());
    changes = polls_.Store().Contact(hello, now);
    if (changes) answer = polls_.Store().AnswerFor({hello.id, sync.supports_binary}, now);
    if (changes && wait && answer.enabled && !answer.pending) {
      HeldPolls::Reply reply = [shared_responder](const Answer& given) {
        shared_responder->Send(AnswerResponse(given));
      };
      held = polls_.Hold(ticket, {std::move(sync.id), sync.supports_binary}, now, std::move(reply),
                         std::move(registration));
    }
  }
  if (!changes) return shared_responder->Send(base::HttpError(changes.error().Message(), 503));
  LogContact(hello.id, hello, *changes);
  if (!held) return shared_responder->Send(AnswerResponse(answer));
  // The device may have gone between registering the callback and holding the poll.
  if (request.context.Done()) polls_.Abandon(ticket);
}

void SyncService::HandleDashboard(const base::ServerRequest& request, base::Responder responder) {
  const auto page = PageOf(request.target);
  if (!page) return responder.Send(base::HttpError(kBadPage, 400));
  DashboardView view;
  const Moment now = Moment::Now();
  view.now = now.wall;
  view.page = *page;
  view.per_page = kDevicesPerPage;
  {
    const base::MutexLock lock(polls_.Mutex());
    const SyncStore& store = polls_.Store();
    view.device_count = store.DeviceCount(now);
    view.devices = store.Devices(now, (*page - 1) * kDevicesPerPage, kDevicesPerPage);
    view.current = store.Current();
    if (view.current) view.sender_name = store.NameOf(view.current->device_id, now);
    view.waiting = polls_.HeldCount();
  }
  base::ServerResponse response;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  response.body = RenderDashboard(view);
  responder.Send(std::move(response));
}

void SyncService::ReleaseAll() { polls_.ReleaseAll(); }

std::size_t SyncService::Waiting() const { return polls_.Count(); }

}  // namespace quorel::tools
