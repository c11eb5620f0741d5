// An HTTP/1.1 server core (Boost.Beast on Asio), for the loopback and test servers of this
// program; a connection layer given in the options serves it over TLS (tools/tls). It reads requests and
// hands each one to a handler together with a Responder; the handler answers through the Responder at once or
// later, from any thread. A connection that waits for its answer holds no thread, so thousands of long polls
// can wait at once.
//
// Time-outs: a client has `header_timeout` to send a request's headers (for a new connection
// counted from the accept, a layer's handshake included); a kept-alive connection is closed after
// `idle_timeout` without a new request. A body gets `body_timeout` and must keep up
// `body_min_rate` (both off unless set); one that falls behind closes its connection
// unanswered. Answers have no time limit of their own.
// A body larger than `body_limit` is not read: the handler gets the request with an empty
// body and `body_too_large` set, answers it its own way, and the connection closes after.
// `header_check` may answer a request from its headers alone, before its body is read.
// Malformed requests are answered 400 and oversized headers 431, a body that does not fit in
// `bodies_in_flight_limit` 503; then the connection closes.
//
// Threading: all network work runs on one private I/O thread; handlers run on a small private
// pool (`handler_threads`), so a handler may block briefly without stalling other connections,
// but it must not wait for long: a long poll keeps its Responder and returns. Every public
// member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/net/http_message.h"

namespace quorel::base {

class ConnectionLayer;  // http_connection.h

// Every member of these records has an initializer, so designated initializers may name only
// the members they change.
struct ServerRequest {
  std::string method = {};
  std::string target = {};  // as sent: path and query
  int version = 11;         // 10 or 11
  HeaderList headers = {};  // as received, in order
  std::string body = {};
  bool body_too_large = false;
  std::string remote = {};  // "address:port" of the peer
  std::string local = {};   // "address:port" of this server's end of the connection
  // Ends when the answer has been written, when the peer goes away, or when the server cuts
  // the connection. Callbacks registered on it run on the I/O thread and must be quick.
  Context context = Context::Background();

  // The first value of a header, matched without regard to case.
  [[nodiscard]] std::optional<std::string_view> Header(std::string_view name) const;
};

struct ServerResponse {
  int status = 200;
  std::string reason = {};  // empty: the standard phrase, or "status code N" for an unknown code
  HeaderList headers = {};  // written in this order; Content-Length and Date are added
  std::string body = {};

  // Replaces every earlier value of the header (matched without regard to case), or adds it.
  void SetHeader(std::string_view name, std::string value);
};

// The plain error reply: `status`, body `message` + "\n", "Content-Type: text/plain;
// charset=utf-8" and "X-Content-Type-Options: nosniff".
[[nodiscard]] ServerResponse HttpError(std::string_view message, int status);

// Answers one request. Move-only; answer once with Send(). A Responder dropped without an
// answer closes the connection unanswered. Answers after the connection ended are dropped.
class Responder {
 public:
  struct Target;
  explicit Responder(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void Send(ServerResponse response);

 private:
  std::shared_ptr<Target> target_;
};

using RequestHandler = std::function<void(ServerRequest request, Responder responder)>;

// Looks at a request as soon as its headers are in; it has no body yet. An answer given is
// sent at once, the body is left unread and the connection closes after; nullopt lets the
// request go on. Runs on the I/O thread, so it must be quick and must not block.
using HeaderCheck = std::function<std::optional<ServerResponse>(const ServerRequest& head)>;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral port (see HttpServer::Port())
  Duration header_timeout = std::chrono::seconds(10);
  Duration idle_timeout = std::chrono::seconds(60);
  std::size_t body_limit = std::size_t{1} << 20;
  std::size_t header_limit = std::size_t{64} << 10;
  // A body must be complete within `body_timeout` of its headers (zero: no limit) and, once
  // `header_timeout` has passed since its headers, arrive at `body_min_rate` bytes a second on
  // average (0: no minimum rate).
  Duration body_timeout = Duration::zero();
  std::size_t body_min_rate = 0;
  // Bytes that the bodies being read or handled may hold together; a body counts from its
  // headers until its handler returns, by its announced length or, without one, `body_limit`.
  std::size_t bodies_in_flight_limit = SIZE_MAX;
  HeaderCheck header_check = {};
  unsigned handler_threads = 2;
  // Serves each connection through this layer (TLS); null: plain HTTP.
  std::shared_ptr<const ConnectionLayer> layer = nullptr;
};

class HttpServer {
 public:
  // Binds, listens and serves before it returns. Errors: "listen tcp 127.0.0.1:48418: bind:
  // address already in use" and the like.
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> Start(HttpServerOptions options,
                                                                 RequestHandler handler);
  // Cuts whatever Shutdown() left open, then waits for running handlers to return.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const noexcept;

  // Stops accepting, closes idle connections, lets requests in progress be answered (each
  // connection closes after its answer) and cuts whatever is still open at `deadline`.
  // Returns true when every connection ended before the deadline. Idempotent.
  bool Shutdown(TimePoint deadline);

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::base
