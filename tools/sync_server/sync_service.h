// The sync server's HTTP side, a request handler for base::HttpServer:
//   POST /api/agent/sync?wait=0|1  the exchange devices make: uploads and (long) polls;
//   GET  /dashboard?page=N          a page listing devices (kDevicesPerPage at a time) and the
//                                   shared item, never its content.
// Anything else is answered 404.
//
// Access needs one of the configured tokens; only their SHA-256 digests are kept, compared in
// constant time. The sync endpoint takes it as "Authorization: Bearer <token>"; the dashboard
// also as the password of HTTP Basic authentication (any user name), so that a browser asks
// for it. CheckHead() decides from the headers alone, so that a server may refuse a request
// before reading its body.
//
// A request that carries a clipboard item is an upload and is answered at once, whatever its
// wait value; its answer never carries a pending item. A new device that the store has no room
// for is answered 503 with the store's reason.
// A poll (wait=1) with nothing for its device is held, without a thread, until an accepted
// upload gives it something, its device's connection goes away, or `poll_timeout` passes
// (HeldPolls, which also keeps the store).
//
// Threading: every member may be called from any thread. The service must outlive the server
// that calls Handle().
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net/http_server.h"
#include "protocol/wire.h"
#include "sync_server/held_polls.h"
#include "sync_server/store.h"

namespace quorel::tools {

inline constexpr std::string_view kDashboardPath = "/dashboard";
inline constexpr std::size_t kDevicesPerPage = 100;

struct ServiceSettings {
  std::vector<std::string> tokens;  // accepted bearer tokens; none: every request is refused
  base::Duration poll_timeout = std::chrono::seconds(25);
  StoreSettings store;
};

class SyncService {
 public:
  explicit SyncService(ServiceSettings settings);
  // Answers the polls still held, then stops the timer thread.
  ~SyncService() = default;
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Handles one request; returns without waiting for anything but the service's lock.
  void Handle(base::ServerRequest request, base::Responder responder);

  // The refusal of a request that its method, path or credentials already rule out; nullopt
  // when it may go on. Takes no lock, so the server's I/O thread may call it (a HeaderCheck).
  [[nodiscard]] std::optional<base::ServerResponse> CheckHead(const base::ServerRequest& head) const;

  // Answers every held poll now and every later one at once; for shutting down.
  void ReleaseAll();

  // The number of polls being held.
  [[nodiscard]] std::size_t Waiting() const;

 private:
  void HandleSync(base::ServerRequest request, base::Responder responder);
  void HandleUpload(const protocol::SyncRequest& sync, base::Responder responder);
  void HandlePoll(const base::ServerRequest& request, protocol::SyncRequest sync, bool wait,
                  base::Responder responder);
  void HandleDashboard(const base::ServerRequest& request, base::Responder responder);
  [[nodiscard]] bool Authorized(std::string_view token) const;
  [[nodiscard]] bool DashboardAuthorized(const base::ServerRequest& request) const;

  const std::vector<std::string> token_digests_;
  HeldPolls polls_;
};

}  // namespace quorel::tools
