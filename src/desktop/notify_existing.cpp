#include "desktop/notify_existing.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "base/net/http_client.h"
#include "base/net/url_query.h"

namespace quorel::desktop {
namespace {

constexpr auto kProbeTimeLimit = std::chrono::milliseconds(700);

}  // namespace

bool NotifyExisting(bool open_configuration, std::string_view server_hint, std::uint16_t port) {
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
  const auto response = client.Send(base::Context::Background(), request);
  return response && response->status == 200;
}

}  // namespace quorel::desktop
