#include "desktop/site/notify_existing.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/core/time.h"
#include "base/net/http_client.h"
#include "base/net/peer_user.h"
#include "base/net/url_query.h"
#include "desktop/site/site_port_record.h"

namespace quorel::desktop {
namespace {

constexpr auto kProbeTimeLimit = std::chrono::milliseconds(700);
// Well inside the probe's time limit, so that a client found late is still asked in time.
constexpr auto kOwnerLookupLimit = std::chrono::milliseconds(300);
constexpr auto kOwnerLookupPause = std::chrono::milliseconds(5);

}  // namespace

bool ServerIsThisUsers(const base::TcpEndpoint& local, const base::TcpEndpoint& remote) {
  const base::TimePoint deadline = base::Clock::now() + kOwnerLookupLimit;
  while (true) {
    const auto user = base::PeerUser(local, remote);
    if (!user) return false;
    if (*user) return **user == ::geteuid();
    if (base::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kOwnerLookupPause);
  }
}

ExistingClient ProbeExisting(bool open_configuration, std::string_view server_hint, std::uint16_t port,
                             const OwnServerCheck& own_server) {
  std::string url = fmt::format("http://127.0.0.1:{}/open?ping=1", port);
  if (open_configuration) url += "&background=1";
  if (!server_hint.empty()) url += "&server=" + base::QueryEscape(server_hint);
  base::HttpClientOptions options;
  options.time_limit = kProbeTimeLimit;
  const base::HttpClient client(options);
  base::ClientRequest request;
  request.url = std::move(url);
  // The answer's body is not needed.
  request.body_limit = [](int) { return std::size_t{0}; };
  // Written on the client's worker thread; Send() returning orders it before the read below.
  bool foreign_server = false;
  request.before_send = [&own_server, &foreign_server](const base::TcpEndpoint& local,
                                                       const base::TcpEndpoint& remote) {
    foreign_server = !own_server(local, remote);
    return !foreign_server;
  };
  const auto response = client.Send(base::Context::Background(), request);
  if (foreign_server) return ExistingClient::kOtherUser;
  if (!response) return ExistingClient::kNone;
  if (response->status == 200) return ExistingClient::kOwn;
  if (response->status == 403) return ExistingClient::kOtherUser;
  return ExistingClient::kNone;
}

bool NotifyExisting(bool open_configuration, std::string_view server_hint, std::uint16_t port) {
  return ProbeExisting(open_configuration, server_hint, port) == ExistingClient::kOwn;
}

ExistingClient HandOverToExisting(bool open_configuration, std::string_view server_hint,
                                  const base::Environment& environment, std::uint16_t port) {
  const ExistingClient found = ProbeExisting(open_configuration, server_hint, port);
  if (found != ExistingClient::kOtherUser) return found;
  // A record that cannot be read, or that names a port where nobody of this user answers, is
  // stale: the caller starts a client, which records its own port.
  const auto recorded = LoadSitePort(environment);
  if (recorded && ProbeExisting(open_configuration, server_hint, *recorded) == ExistingClient::kOwn) {
    return ExistingClient::kOwn;
  }
  return ExistingClient::kOtherUser;
}

}  // namespace quorel::desktop
