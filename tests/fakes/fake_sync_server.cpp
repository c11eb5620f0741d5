#include "fakes/fake_sync_server.h"

#include <array>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <stdexcept>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/core/mutex.h"
#include "base/core/stoppable_condition.h"
#include "base/net/http_server.h"
#include "protocol/wire.h"
#include "tls/tls_layer.h"

namespace quorel::testing {
namespace {

constexpr std::string_view kEnabledBody = R"({"enabled":true,"selected":true})";

std::optional<SyncKind> SyncKindOf(const base::ServerRequest& request) {
  if (request.method != "POST") return std::nullopt;
  auto target = boost::urls::parse_uri_reference(request.target);
  if (!target || target->path() != protocol::kSyncPath) return std::nullopt;
  auto wait = target->params().find(protocol::kWaitParameter);
  if (wait == target->params().end()) return std::nullopt;
  if ((*wait).value == "1") return SyncKind::kPoll;
  if ((*wait).value == "0") return SyncKind::kUpload;
  return std::nullopt;
}

base::ServerResponse ToServerResponse(ScriptedResponse scripted) {
  base::ServerResponse response;
  response.status = scripted.status;
  response.reason = std::move(scripted.reason);
  response.headers = std::move(scripted.headers);
  if (response.headers.empty()) response.headers.emplace_back("Content-Type", "application/json");
  response.body = std::move(scripted.body);
  return response;
}

std::size_t SlotOf(SyncKind kind) { return kind == SyncKind::kPoll ? 1 : 0; }

}  // namespace

std::optional<std::string_view> RecordedRequest::Header(std::string_view name) const {
  return base::FindHeader(headers, name);
}

ScriptedResponse ScriptedResponse::Json(std::string body) {
  ScriptedResponse response;
  response.body = std::move(body);
  return response;
}

struct FakeSyncServer::State {
  struct Delayed {
    base::TimePoint due;
    base::Responder responder;
    ScriptedResponse response;
  };

  void Handle(base::ServerRequest request, base::Responder responder) {
    const auto kind = SyncKindOf(request);
    Record(request, kind);
    if (!kind) return responder.Send(base::HttpError("404 page not found", 404));
    std::optional<ScriptedResponse> chosen;
    {
      const base::MutexLock lock(mutex);
      auto& queue = queued[SlotOf(*kind)];
      if (!queue.empty()) {
        chosen = std::move(queue.front());
        queue.pop_front();
      } else if (defaults[SlotOf(*kind)]) {
        chosen = defaults[SlotOf(*kind)];
      } else {
        parked[SlotOf(*kind)].push_back(std::move(responder));
        return;
      }
    }
    Deliver(std::move(responder), std::move(*chosen));
  }

  void Record(const base::ServerRequest& request, std::optional<SyncKind> kind) {
    const base::MutexLock lock(mutex);
    requests.push_back({request.method, request.target, request.headers, request.body, kind, request.remote});
    changed.NotifyAll();
  }

  void Deliver(base::Responder responder, ScriptedResponse response) {
    if (!response.hold && response.delay <= base::Duration::zero()) {
      return responder.Send(ToServerResponse(std::move(response)));
    }
    const base::MutexLock lock(mutex);
    if (response.hold) {
      held.emplace_back(std::move(responder), std::move(response));
    } else {
      delayed.push_back({base::Clock::now() + response.delay, std::move(responder), std::move(response)});
      changed.NotifyAll();
    }
  }

  // Answers delayed requests when they fall due.
  void RunTimer(const base::StopToken& stop) {
    base::MutexLock lock(mutex);
    while (!stop.StopRequested()) {
      const auto due = EarliestDue();
      while (EarliestDue() >= due) {
        if (!changed.WaitUntil(mutex, stop, due)) break;
      }
      std::vector<Delayed> ready;
      const auto now = base::Clock::now();
      std::erase_if(delayed, [&](Delayed& entry) {
        if (entry.due > now) return false;
        ready.push_back(std::move(entry));
        return true;
      });
      lock.Unlock();
      for (auto& entry : ready) entry.responder.Send(ToServerResponse(std::move(entry.response)));
      lock.Lock();
    }
  }

  // Guarded by mutex.
  base::TimePoint EarliestDue() const {
    auto due = base::Clock::now() + std::chrono::hours(1);
    for (const auto& entry : delayed) due = std::min(due, entry.due);
    return due;
  }

  std::unique_ptr<base::HttpServer> server;
  bool tls = false;
  mutable base::Mutex mutex;
  mutable base::StoppableCondition changed;
  std::vector<RecordedRequest> requests;
  std::array<std::deque<ScriptedResponse>, 2> queued;
  std::array<std::optional<ScriptedResponse>, 2> defaults{ScriptedResponse::Json(std::string(kEnabledBody)),
                                                          std::nullopt};
  std::array<std::deque<base::Responder>, 2> parked;
  std::vector<std::pair<base::Responder, ScriptedResponse>> held;
  std::vector<Delayed> delayed;
  base::JoiningThread timer;
};

FakeSyncServer::FakeSyncServer(FakeSyncServerOptions options) : state_(std::make_shared<State>()) {
  base::HttpServerOptions server_options;
  server_options.body_limit = std::size_t{64} << 20;
  if (!options.cert_file.empty()) {
    auto layer = tools::TlsLayer(options.cert_file, options.key_file);
    if (!layer) throw std::runtime_error("fake sync server: " + layer.error().Message());
    server_options.layer = std::move(*layer);
    state_->tls = true;
  }
  State* state = state_.get();
  auto server = base::HttpServer::Start(std::move(server_options),
                                        [state](base::ServerRequest request, base::Responder responder) {
                                          state->Handle(std::move(request), std::move(responder));
                                        });
  if (!server) throw std::runtime_error("fake sync server: " + server.error().Message());
  state_->server = std::move(*server);
  state_->timer = base::JoiningThread([state](base::StopToken stop) { state->RunTimer(stop); });
}

FakeSyncServer::~FakeSyncServer() {
  state_->server.reset();
  state_->timer.RequestStop();
  state_->timer.Join();
  DropWaiting();
}

std::string FakeSyncServer::Url() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

std::uint16_t FakeSyncServer::Port() const { return state_->server->Port(); }

void FakeSyncServer::Enqueue(SyncKind kind, ScriptedResponse response) {
  std::optional<base::Responder> waiting;
  {
    const base::MutexLock lock(state_->mutex);
    auto& parked = state_->parked[SlotOf(kind)];
    if (parked.empty()) {
      state_->queued[SlotOf(kind)].push_back(std::move(response));
      return;
    }
    waiting.emplace(std::move(parked.front()));
    parked.pop_front();
  }
  state_->Deliver(std::move(*waiting), std::move(response));
}

void FakeSyncServer::SetDefault(SyncKind kind, std::optional<ScriptedResponse> response) {
  std::deque<base::Responder> waiting;
  {
    const base::MutexLock lock(state_->mutex);
    state_->defaults[SlotOf(kind)] = response;
    if (response) waiting.swap(state_->parked[SlotOf(kind)]);
  }
  for (auto& responder : waiting) state_->Deliver(std::move(responder), *response);
}

std::size_t FakeSyncServer::ReleaseHeld() {
  std::vector<std::pair<base::Responder, ScriptedResponse>> released;
  {
    const base::MutexLock lock(state_->mutex);
    released.swap(state_->held);
  }
  for (auto& [responder, response] : released) responder.Send(ToServerResponse(std::move(response)));
  return released.size();
}

std::size_t FakeSyncServer::DropWaiting() {
  std::array<std::deque<base::Responder>, 2> parked;
  std::vector<std::pair<base::Responder, ScriptedResponse>> held;
  std::vector<State::Delayed> delayed;
  {
    const base::MutexLock lock(state_->mutex);
    parked.swap(state_->parked);
    held.swap(state_->held);
    delayed.swap(state_->delayed);
  }
  return parked[0].size() + parked[1].size() + held.size() + delayed.size();
}

std::size_t FakeSyncServer::WaitingCount() const {
  const base::MutexLock lock(state_->mutex);
  return state_->parked[0].size() + state_->parked[1].size() + state_->held.size() + state_->delayed.size();
}

std::vector<RecordedRequest> FakeSyncServer::Requests() const {
  const base::MutexLock lock(state_->mutex);
  return state_->requests;
}

std::vector<boost::json::object> FakeSyncServer::Bodies(SyncKind kind) const {
  std::vector<boost::json::object> found;
  for (const auto& request : Requests()) {
    if (request.kind == kind) found.push_back(boost::json::parse(request.body).as_object());
  }
  return found;
}

std::size_t FakeSyncServer::RequestCount() const {
  const base::MutexLock lock(state_->mutex);
  return state_->requests.size();
}

std::optional<RecordedRequest> FakeSyncServer::WaitForRequest(std::size_t index,
                                                              std::chrono::milliseconds limit) const {
  const base::TimePoint deadline = base::Clock::now() + limit;
  const base::MutexLock lock(state_->mutex);
  while (state_->requests.size() <= index) {
    if (!state_->changed.WaitUntil(state_->mutex, base::StopToken(), deadline)) break;
  }
  if (state_->requests.size() <= index) return std::nullopt;
  return state_->requests[index];
}

}  // namespace quorel::testing
