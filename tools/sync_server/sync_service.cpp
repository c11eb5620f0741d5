#include "sync_server/sync_service.h"

#include <openssl/crypto.h>

#include "base/core/log.h"
#include "base/core/sha256.h"
#include "base/formats/text_forms.h"
#include "base/net/url_query.h"
#include "protocol/digest.h"
#include "sync_server/dashboard.h"

namespace quorel::tools {
namespace {

constexpr std::string_view kBearerScheme = "bearer";
constexpr std::size_t kMaxIdentityBytes = 1024;

constexpr std::string_view kMissingToken = "missing bearer token";
constexpr std::string_view kInvalidToken = "invalid token";
constexpr std::string_view kMethodNotAllowed = "method not allowed";
constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kBadWait = "wait must be 0 or 1";

// The token of an "Authorization: Bearer <token>" header; nullopt when there is none.
std::optional<std::string_view> bearer_token(const base::ServerRequest& request) {
  const auto header = request.header("Authorization");
  if (!header) return std::nullopt;
  const std::string_view value = base::trim_space(*header);
  const auto space = value.find(' ');
  if (space == std::string_view::npos || !base::ascii_equal_fold(value.substr(0, space), kBearerScheme)) {
    return std::nullopt;
  }
  return base::trim_space(value.substr(space + 1));
}

std::vector<std::string> digests_of(const std::vector<std::string>& tokens) {
  std::vector<std::string> digests;
  for (const std::string& token : tokens) digests.push_back(base::sha256_hex(token));
  return digests;
}

base::ServerResponse json_response(std::string body) {
  base::ServerResponse response;
  response.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  response.body = std::move(body);
  return response;
}

base::ServerResponse answer_response(const Answer& answer) {
  if (!answer.pending)
    return json_response(protocol::encodeSyncResponse(answer.enabled, answer.selected, nullptr));
  const protocol::EncodedPending pending{answer.pending->item_json, answer.pending->version};
  return json_response(protocol::encodeSyncResponse(answer.enabled, answer.selected, &pending));
}

// The text of what is wrong with a request, or nullopt when nothing is.
std::optional<std::string> request_problem(const protocol::SyncRequest& sync) {
  if (sync.ID.empty()) return "missing device id";
  if (sync.ID.size() > kMaxIdentityBytes || sync.Name.size() > kMaxIdentityBytes ||
      sync.Platform.size() > kMaxIdentityBytes) {
    return fmt::format("device id, name and platform are limited to {} bytes", kMaxIdentityBytes);
  }
  if (sync.Clipboard) {
    const std::string& kind = sync.Clipboard->Kind;
    if (!protocol::contentKind(kind)) {
      return fmt::format("unsupported clipboard kind {}", base::go_quote(kind));
    }
  }
  return std::nullopt;
}

Hello hello_of(const protocol::SyncRequest& sync) {
  return Hello{sync.ID, sync.Name, sync.Platform, sync.Priority, sync.AcknowledgedVersion};
}

Upload upload_of(const protocol::Content& content, bool changed) {
  const std::size_t size = protocol::clipboardContentBytes(content);
  std::string item_json;
  item_json.reserve(protocol::contentJsonSize(content));
  protocol::appendContentJson(item_json, content);
  return Upload{content.Kind, size, std::move(item_json), changed};
}

void log_contact(std::string_view id, const Hello& hello, const ContactChanges& changes) {
  const std::string quoted = base::go_quote(id);
  if (changes.joined) {
    base::logf("device {} joined: {} ({}), priority={}", quoted, base::go_quote(hello.name),
               base::go_quote(hello.platform), hello.priority);
  }
  if (changes.renamed) {
    base::logf("device {} is now {}, priority={}", quoted, base::go_quote(hello.name), hello.priority);
  }
  if (changes.acknowledged) base::logf("device {} acknowledged version {}", quoted, *changes.acknowledged);
}

void log_upload(std::string_view id, const UploadResult& result) {
  const std::string quoted = base::go_quote(id);
  if (result.verdict == UploadVerdict::disabled) {
    base::logf("ignored upload from switched-off device {}", quoted);
    return;
  }
  const SharedItem& current = *result.current;
  switch (result.verdict) {
    case UploadVerdict::accepted:
      base::logf("version {}: {} of {} bytes from device {}", current.version, current.kind, current.size,
                 quoted);
      return;
    case UploadVerdict::disabled:
      return;
    case UploadVerdict::kept_snapshot:
      base::logf("kept version {}: start-up snapshot from device {} does not replace it", current.version,
                 quoted);
      return;
    case UploadVerdict::kept_outranked:
      base::logf("kept version {}: device {} is outranked by device {} (priority {})", current.version,
                 quoted, base::go_quote(current.device_id), current.priority);
      return;
  }
}

}  // namespace

SyncService::SyncService(ServiceSettings settings)
    : token_digests_(digests_of(settings.tokens)),
      poll_timeout_(settings.poll_timeout),
      store_(std::move(settings.store)),
      timer_([this](base::StopToken stop) { expire_polls(stop); }) {}

SyncService::~SyncService() { release_all(); }

void SyncService::handle(base::ServerRequest request, base::Responder responder) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == kSyncPath) return handle_sync(std::move(request), std::move(responder));
  if (path == kDashboardPath) return handle_dashboard(request, std::move(responder));
  responder.send(base::http_error(kNotFound, 404));
}

void SyncService::handle_sync(base::ServerRequest request, base::Responder responder) {
  if (request.method != "POST") {
    auto response = base::http_error(kMethodNotAllowed, 405);
    response.set_header("Allow", "POST");
    return responder.send(std::move(response));
  }
  if (const auto token = bearer_token(request); !token || !authorized(*token)) {
    auto response = base::http_error(token ? kInvalidToken : kMissingToken, 401);
    response.set_header("WWW-Authenticate", "Bearer");
    return responder.send(std::move(response));
  }
  if (request.body_too_large) {
    return responder.send(
        base::http_error(fmt::format("request body exceeds {} bytes", protocol::maxBodyBytes), 413));
  }
  const std::string_view target = request.target;
  const auto query_start = target.find('?');
  const auto wait =
      base::query_value(query_start == std::string_view::npos ? "" : target.substr(query_start + 1), "wait");
  if (wait && *wait != "0" && *wait != "1") return responder.send(base::http_error(kBadWait, 400));
  auto sync = protocol::decodeSyncRequest(request.body);
  if (!sync) return responder.send(base::http_error("invalid request: " + sync.error().message(), 400));
  if (auto problem = request_problem(*sync)) return responder.send(base::http_error(*problem, 400));
  if (sync->Clipboard) return handle_upload(*sync, std::move(responder));
  handle_poll(request, std::move(*sync), wait == "1", std::move(responder));
}

bool SyncService::authorized(std::string_view token) const {
  const std::string digest = base::sha256_hex(token);
  bool match = false;
  for (const std::string& known : token_digests_) {
    match |= CRYPTO_memcmp(digest.data(), known.data(), digest.size()) == 0;
  }
  return match;
}

void SyncService::handle_upload(const protocol::SyncRequest& sync, base::Responder responder) {
  const Hello hello = hello_of(sync);
  Upload upload = upload_of(*sync.Clipboard, sync.ClipboardChanged);
  const Moment now = Moment::now();
  ContactChanges changes;
  UploadResult result;
  Answer answer;
  std::vector<std::pair<Waiter, Answer>> woken;
  {
    std::lock_guard lock(mutex_);
    changes = store_.contact(hello, now);
    result = store_.upload(hello.id, hello.priority, std::move(upload), now);
    answer = store_.answer({hello.id, sync.SupportsBinary}, now);
    if (result.verdict == UploadVerdict::accepted) {
      woken = take_waiters(tickets_with_pending(now), now);
    }
  }
  log_contact(hello.id, hello, changes);
  log_upload(hello.id, result);
  // The uploader learns nothing from its own upload's answer; the item reaches others by poll.
  answer.pending = nullptr;
  responder.send(answer_response(answer));
  for (auto& [waiter, woken_answer] : woken) waiter.responder.send(answer_response(woken_answer));
}

void SyncService::handle_poll(const base::ServerRequest& request, protocol::SyncRequest sync, bool wait,
                              base::Responder responder) {
  const std::uint64_t ticket = next_ticket_++;
  base::CancelRegistration registration;
  if (wait) {
    registration = request.context.on_cancel([this, ticket] { abandon(ticket); });
    // The device went away already: nobody is left to answer.
    if (request.context.done()) return;
  }
  const Hello hello = hello_of(sync);
  const Moment now = Moment::now();
  ContactChanges changes;
  Answer answer;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    changes = store_.contact(hello, now);
    answer = store_.answer({hello.id, sync.SupportsBinary}, now);
    if (wait && answer.enabled && !answer.pending && !released_) {
      const base::TimePoint deadline = now.steady + poll_timeout_;
      store_.add_waiting(hello.id, 1);
      const bool earliest = deadlines_.empty() || deadline < deadlines_.begin()->first;
      deadlines_.emplace(deadline, ticket);
      waiters_.emplace(ticket, Waiter{std::move(sync.ID), sync.SupportsBinary, deadline, std::move(responder),
                                      std::move(registration)});
      if (earliest) deadline_changed_.NotifyOne();
      held = true;
    }
  }
  log_contact(hello.id, hello, changes);
  if (!held) return responder.send(answer_response(answer));
  // The device may have gone between registering the callback and holding the poll.
  if (request.context.done()) abandon(ticket);
}

void SyncService::handle_dashboard(const base::ServerRequest& request, base::Responder responder) {
  if (request.method != "GET" && request.method != "HEAD") {
    auto response = base::http_error(kMethodNotAllowed, 405);
    response.set_header("Allow", "GET, HEAD");
    return responder.send(std::move(response));
  }
  DashboardView view;
  const Moment now = Moment::now();
  view.now = now.wall;
  {
    std::lock_guard lock(mutex_);
    view.devices = store_.devices(now);
    view.current = store_.current();
    view.waiting = waiters_.size();
  }
  base::ServerResponse response;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  response.body = render_dashboard(view);
  responder.send(std::move(response));
}

std::vector<std::uint64_t> SyncService::tickets_with_pending(const Moment& now) const {
  std::vector<Asking> askings;
  std::vector<std::uint64_t> tickets;
  askings.reserve(waiters_.size());
  tickets.reserve(waiters_.size());
  for (const auto& [ticket, waiter] : waiters_) {
    askings.push_back({waiter.device_id, waiter.supports_binary});
    tickets.push_back(ticket);
  }
  const std::vector<Answer> answers = store_.answer_all(askings, now);
  std::erase_if(tickets,
                [&, index = std::size_t{0}](std::uint64_t) mutable { return !answers[index++].pending; });
  return tickets;
}

std::vector<std::pair<SyncService::Waiter, Answer>> SyncService::take_waiters(
    std::span<const std::uint64_t> tickets, const Moment& now) {
  std::vector<std::pair<Waiter, Answer>> taken;
  taken.reserve(tickets.size());
  for (const std::uint64_t ticket : tickets) {
    auto node = waiters_.extract(ticket);
    if (node.empty()) continue;
    Waiter& waiter = node.mapped();
    store_.add_waiting(waiter.device_id, -1);
    deadlines_.erase({waiter.deadline, ticket});
    taken.emplace_back(std::move(waiter), Answer{});
  }
  std::vector<Asking> askings;
  askings.reserve(taken.size());
  for (const auto& [waiter, answer] : taken) askings.push_back({waiter.device_id, waiter.supports_binary});
  std::vector<Answer> answers = store_.answer_all(askings, now);
  for (std::size_t i = 0; i < taken.size(); ++i) taken[i].second = std::move(answers[i]);
  return taken;
}

void SyncService::abandon(std::uint64_t ticket) {
  std::optional<Waiter> gone;
  {
    std::lock_guard lock(mutex_);
    const auto it = waiters_.find(ticket);
    if (it == waiters_.end()) return;
    store_.add_waiting(it->second.device_id, -1);
    deadlines_.erase({it->second.deadline, ticket});
    gone.emplace(std::move(it->second));
    waiters_.erase(it);
  }
}

void SyncService::release_all() {
  std::vector<std::pair<Waiter, Answer>> released;
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    std::vector<std::uint64_t> all;
    for (const auto& [ticket, waiter] : waiters_) all.push_back(ticket);
    released = take_waiters(all, Moment::now());
  }
  for (auto& [waiter, answer] : released) waiter.responder.send(answer_response(answer));
}

std::size_t SyncService::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void SyncService::expire_polls(base::StopToken stop) {
  std::unique_lock lock(mutex_);
  while (!stop.StopRequested()) {
    if (deadlines_.empty()) {
      deadline_changed_.Wait(lock, stop, [this] { return !deadlines_.empty(); });
      continue;
    }
    const base::TimePoint due = deadlines_.begin()->first;
    if (base::Clock::now() < due) {
      deadline_changed_.WaitUntil(
          lock, stop, due, [this, due] { return !deadlines_.empty() && deadlines_.begin()->first < due; });
      continue;
    }
    const Moment now = Moment::now();
    std::vector<std::uint64_t> due_tickets;
    for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= now.steady; ++it) {
      due_tickets.push_back(it->second);
    }
    auto expired = take_waiters(due_tickets, now);
    lock.unlock();
    for (auto& [waiter, answer] : expired) waiter.responder.send(answer_response(answer));
    expired.clear();
    lock.lock();
  }
}

}  // namespace quorel::tools
