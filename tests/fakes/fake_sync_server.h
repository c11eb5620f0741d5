// A scriptable sync server for tests, on 127.0.0.1 with an ephemeral port (plain HTTP, or TLS
// with a test certificate). It records every request and answers POST /api/agent/sync with
// what the test scripted for that kind of request (upload: wait=0, poll: wait=1):
//   - responses queued with enqueue() are used first, in order;
//   - otherwise the kind's default response (SetDefault); by default an upload gets 200
//     {"enabled":true,"selected":true} and a poll has no default;
//   - with no default the request is parked, like a long poll, until a response is enqueued
//     for its kind (parked requests are answered in arrival order);
//   - a scripted response may be delayed, or held until ReleaseHeld().
// Any other method or path is recorded and answered 404 "404 page not found".
//
// Threading: every member may be called from any thread.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/net/http_message.h"

namespace quorel::testing {

enum class SyncKind { kUpload, kPoll };

// Every member of these records has an initializer, so designated initializers may name only
// the members they change.
struct RecordedRequest {
  std::string method = {};
  std::string target = {};  // as sent: path and query (absolute when sent to a proxy)
  base::HeaderList headers = {};
  std::string body = {};
  std::optional<SyncKind> kind = {};  // set for the sync path with wait=0 or wait=1
  std::string remote = {};            // "address:port" of the client's end of the connection

  [[nodiscard]] std::optional<std::string_view> Header(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::string reason = {};  // empty: the standard phrase
  std::string body = {};
  base::HeaderList headers = {};                  // "Content-Type: application/json" when none given
  base::Duration delay = base::Duration::zero();  // answer this long after the request arrived
  bool hold = false;                              // answer only at ReleaseHeld()

  // 200 with this JSON body.
  [[nodiscard]] static ScriptedResponse Json(std::string body);
};

struct FakeSyncServerOptions {
  std::string cert_file = {};  // both set: serve TLS
  std::string key_file = {};
};

class FakeSyncServer {
 public:
  explicit FakeSyncServer(FakeSyncServerOptions options = {});
  // Drops every waiting request unanswered (its connection closes) and stops the server.
  ~FakeSyncServer();
  FakeSyncServer(const FakeSyncServer&) = delete;
  FakeSyncServer& operator=(const FakeSyncServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", without a trailing slash.
  [[nodiscard]] std::string Url() const;
  [[nodiscard]] std::uint16_t Port() const;

  void Enqueue(SyncKind kind, ScriptedResponse response);
  // nullopt: park requests of this kind while nothing is queued for it.
  void SetDefault(SyncKind kind, std::optional<ScriptedResponse> response);
  // Answers every held request with its scripted response; returns how many there were.
  std::size_t ReleaseHeld();
  // Drops every parked, held or delayed request unanswered: its connection closes. (libcurl
  // sends a request again, once, on a fresh connection when a connection it reused dies
  // before any answer.) Returns how many there were.
  std::size_t DropWaiting();
  // Requests parked, held or delayed right now.
  [[nodiscard]] std::size_t WaitingCount() const;

  [[nodiscard]] std::vector<RecordedRequest> Requests() const;
  [[nodiscard]] std::size_t RequestCount() const;
  // The JSON bodies of the requests of `kind` so far, oldest first.
  [[nodiscard]] std::vector<boost::json::object> Bodies(SyncKind kind) const;
  // The request with this index (0: the first), once it has arrived; nullopt after `limit`.
  [[nodiscard]] std::optional<RecordedRequest> WaitForRequest(
      std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorel::testing
