// An HTTP/HTTPS client on libcurl's multi interface. One HttpClient keeps one connection cache,
// so consecutive exchanges with the same server reuse their connection; several exchanges may
// be in flight at once (they then use separate connections, or share one over HTTP/2).
//
// TLS certificates and host names are always verified (against the system store, or against
// `ca_file` when one is given). Proxies come from the variables the client is given (see
// HttpClientOptions), never from the process environment. Redirects are not followed: a 3xx
// answer is returned like any other status. Only http and https URLs are accepted.
//
// Every connection has TCP keepalive and a give-up time for unacknowledged data (TcpLiveness),
// so that a connection whose peer silently vanished fails within seconds. After a transport
// error or a time-out every connection kept for reuse is closed: after a network change the
// others are most likely dead too, and a retry on one of them would wait out its limit again.
//
// Threading: Send() and CloseIdleConnections() may be called from any number of threads at
// once. A private worker thread drives all transfers; the caller's thread waits for its own.
// The client must outlive every Send() in progress. Cancelling the caller's context wakes the
// worker at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/error.h"
#include "base/net/http_message.h"
#include "base/net/tcp_endpoint.h"
#include "base/net/tcp_liveness.h"

namespace quorel::base {

// Every member of these records has an initializer, so designated initializers may name only
// the members they change.
struct HttpClientOptions {
  // Whole exchange: connecting, sending, waiting for the answer and reading its body.
  Duration time_limit = std::chrono::seconds(30);
  // PEM file of the only trusted certificate authorities; empty: the system's trust store.
  std::string ca_file = {};
  // The variables a proxy is chosen from, read the way libcurl reads a process environment:
  // http_proxy for http URLs, https_proxy or HTTPS_PROXY for https ones, else all_proxy or
  // ALL_PROXY; no_proxy or NO_PROXY lists the hosts reached directly. Empty values count as
  // unset. Empty (the default): never through a proxy, as peers on this machine need.
  Environment proxy_environment = {};
  // Keepalive and give-up time of every connection.
  TcpLiveness liveness = {};
};

struct ClientRequest {
  std::string method = "GET";  // GET, HEAD, POST or another token sent as is
  std::string url = {};        // absolute http or https URL
  // Extra header lines, sent in this order. Values may not contain control characters.
  HeaderList headers = {};
  // Sent as is with its length as Content-Length (no copy); must stay alive during Send().
  std::string_view body = {};
  // How many body bytes to keep for a response of the given status. Reading stops as soon as
  // a byte beyond that arrives (the connection is then dropped, not reused).
  std::function<std::size_t(int status)> body_limit = [](int) { return std::size_t{1} << 20; };
  // When set, called once the connection is open (or reused) and before anything is sent on it,
  // with its two ends, this side's first; false ends the exchange with nothing sent, as an
  // error ("... aborted by pre-request callback"). It runs on the client's worker thread, so
  // the client's other exchanges wait for it.
  std::function<bool(const TcpEndpoint& local, const TcpEndpoint& remote)> before_send = {};
  // For requests the server answers at once: when set, an exchange that has received no byte of
  // the answer this long after its whole request was sent fails as a transport error
  // ("no response <duration> after the request was sent").
  std::optional<Duration> response_silence_limit = std::nullopt;
};

struct ClientResponse {
  int status = 0;
  // The code and the reason phrase as the server sent them ("401 Unauthorized"); the standard
  // phrase when the server gave none (always over HTTP/2).
  std::string status_text = {};
  HeaderList headers = {};  // as received, in order
  std::string body = {};    // at most body_limit(status) bytes
  bool body_over_limit = false;
  // Set when the connection failed after the headers had arrived; `body` holds what came.
  std::optional<Error> body_error = {};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs one exchange. Errors before the response headers arrived read like
  // `Post "https://h/p?q=1": <libcurl's message>` (the URL as base::RedactedUrl shows it); a
  // cancelled exchange wraps the context's error, so IsCancellation() holds for it. A URL
  // that cannot be parsed gives `parse "<url>": <reason>`.
  [[nodiscard]] Result<ClientResponse> Send(const Context& ctx, const ClientRequest& request) const;

  // Closes every connection kept for reuse; exchanges in flight keep theirs. Returns at once;
  // the worker closes them before it starts any exchange sent after this call.
  void CloseIdleConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::base
