// The HTTP server's connection machinery, shared by the server (http_server.cpp) and the
// connection layers that wrap its sockets (TLS, which the reference server adds from
// tools/tls). Nothing else includes it: HttpServer is the interface.
//
// Threading: connections, the core's connection table and the layers' Connect run on the
// server's I/O thread; ServerCore says what other threads may touch.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/mutex.h"
#include "base/net/http_message.h"
#include "base/net/http_server.h"

namespace quorel::base {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

using BeastResponse = http::response<http::string_body>;

// The answer as written: the standard reason unless one is given, headers with invalid names
// dropped and line breaks in values made spaces, Date and Content-Length added.
[[nodiscard]] std::unique_ptr<BeastResponse> ToBeast(ServerResponse response, bool head, bool keep_alive);
// A malformed request, as opposed to a connection that ended.
[[nodiscard]] bool IsParseError(const ErrorCode& ec);

class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual ~ConnectionBase() = default;
  // All of these run on the I/O thread.
  virtual void Start() = 0;
  virtual void Respond(std::uint64_t generation, ServerResponse response) = 0;
  virtual void Abandon(std::uint64_t generation) = 0;
  virtual void BeginShutdown() = 0;
  virtual void Close() = 0;
};

// What the server's parts share. Kept alive by the server, its connections and outstanding
// Responders, so that an answer given after the server ended finds a valid (stopped) core.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
  ServerCore(HttpServerOptions opts, RequestHandler request_handler)
      : options(std::move(opts)),
        handler(std::move(request_handler)),
        pool(std::max(1u, options.handler_threads)) {}

  // Queues work for the I/O thread; does nothing once the server has stopped for good.
  void Post(std::function<void()> task) {
    const MutexLock lock(mutex);
    if (running) asio::post(io, std::move(task));
  }

  // The rest runs on the I/O thread.
  void Accept();
  void OnAccepted(const ErrorCode& ec, Tcp::socket socket);
  void Adopt(const std::shared_ptr<ConnectionBase>& connection);
  void Forget(ConnectionBase* connection);
  void BeginShutdown();
  void CutAll();
  std::vector<std::shared_ptr<ConnectionBase>> LiveConnections();

  // Any thread: takes `bytes` from the budget of bodies in flight; false when they do not fit.
  bool ReserveBody(std::size_t bytes) {
    std::size_t taken = bodies_in_flight.load();
    do {
      if (bytes > options.bodies_in_flight_limit - taken) return false;
    } while (!bodies_in_flight.compare_exchange_weak(taken, taken + bytes));
    return true;
  }
  void ReleaseBody(std::size_t bytes) { bodies_in_flight -= bytes; }

  // Any thread.
  const HttpServerOptions options;
  const RequestHandler handler;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool pool;
  std::atomic<std::size_t> bodies_in_flight = 0;

  // The I/O thread only, as is every connection's state.
  Tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  Duration accept_backoff = Duration::zero();
  std::unordered_map<ConnectionBase*, std::weak_ptr<ConnectionBase>> connections;
  bool shutting_down = false;

  Mutex mutex;
  CondVar changed;
  bool running QUOREL_GUARDED_BY(mutex) = true;  // posts are accepted
  bool shutdown_begun QUOREL_GUARDED_BY(mutex) = false;
  std::size_t open QUOREL_GUARDED_BY(mutex) = 0;  // connections not yet closed
};

// Where a Responder's answer goes: a request of one connection, by its number there.
struct Responder::Target {
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<ConnectionBase> connection;
  std::uint64_t generation;
};

// Makes the connection that serves an accepted socket over another protocol (TLS). Called on
// the server's I/O thread.
class ConnectionLayer {
 public:
  virtual ~ConnectionLayer() = default;
  [[nodiscard]] virtual std::shared_ptr<ConnectionBase> Connect(const std::shared_ptr<ServerCore>& core,
                                                                Tcp::socket socket) const = 0;
};

// How a connection's stream begins before its first request is read. A layer's stream
// specialises it with its handshake, which counts against the header time-out.
template <class Stream>
struct StreamStart;

template <>
struct StreamStart<Tcp::socket> {
  static constexpr bool kHandshake = false;
};

// A body's share of the budget of bodies in flight, given back when dropped. Move-only.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(std::shared_ptr<ServerCore> core, std::size_t bytes)
      : core_(std::move(core)), bytes_(bytes) {}
  BodyReservation(BodyReservation&& other) noexcept
      : core_(std::move(other.core_)), bytes_(std::exchange(other.bytes_, 0)) {}
  BodyReservation& operator=(BodyReservation&& other) noexcept {
    if (this != &other) {
      BodyReservation dropped(std::move(*this));
      core_ = std::move(other.core_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;
  ~BodyReservation() {
    if (core_) core_->ReleaseBody(bytes_);
  }

 private:
  std::shared_ptr<ServerCore> core_;
  std::size_t bytes_ = 0;
};

// One connection's request cycle. It lives on the I/O thread: every member runs there, so its
// state needs no lock.
template <class Stream>
class Connection final : public ConnectionBase {
 public:
  Connection(std::shared_ptr<ServerCore> core, Stream stream)
      : core_(std::move(core)), stream_(std::move(stream)), timer_(core_->io) {}

  void Start() override {
    ErrorCode ignored;
    const auto peer = beast::get_lowest_layer(stream_).remote_endpoint(ignored);
    remote_ = fmt::format("{}:{}", peer.address().to_string(), peer.port());
    const auto own = beast::get_lowest_layer(stream_).local_endpoint(ignored);
    local_ = fmt::format("{}:{}", own.address().to_string(), own.port());
    const TimePoint deadline = Clock::now() + core_->options.header_timeout;
    if constexpr (StreamStart<Stream>::kHandshake) {
      Arm(deadline);
      StreamStart<Stream>::Begin(stream_, [self = Self(), deadline](const ErrorCode& ec) {
        if (ec) return self->Close();
        self->AwaitRequest(deadline, deadline);
      });
    } else {
      AwaitRequest(deadline, deadline);
    }
  }

  void Respond(std::uint64_t generation, ServerResponse response) override {
    if (generation != generation_ || phase_ != Phase::kHandling) return;
    Write(std::move(response));
  }

  void Abandon(std::uint64_t generation) override {
    if (generation == generation_ && phase_ == Phase::kHandling) Close();
  }

  void BeginShutdown() override {
    closing_ = true;
    if (phase_ == Phase::kFresh || phase_ == Phase::kIdle) Close();
  }

  void Close() override {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    Disarm();
    EndRequest();
    reservation_ = {};
    ErrorCode ignored;
    beast::get_lowest_layer(stream_).close(ignored);
    core_->Forget(this);
  }

 private:
  static constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";
  static constexpr std::size_t kWatchChunk = 4096;
  // How long a connection whose request input was left unread keeps taking (and dropping) input
  // after the answer, so that closing it does not reset the connection before the client has
  // read the answer.
  static constexpr auto kLingerTime = std::chrono::milliseconds(500);

  // fresh: before the first byte of a new connection; idle: waiting for the next request;
  // lingering: answered, input left unread, closing soon.
  enum class Phase { kFresh, kIdle, kReading, kHandling, kWriting, kLingering, kClosed };

  std::shared_ptr<Connection> Self() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  // Waits for the first byte of a request until `wait_deadline`, then reads its headers until
  // `header_deadline`.
  void AwaitRequest(TimePoint wait_deadline, TimePoint header_deadline) {
    if (phase_ == Phase::kClosed) return;
    if (phase_ != Phase::kFresh) phase_ = Phase::kIdle;
    if (buffer_.size() > 0) return ReadHeader(header_deadline);
    Arm(wait_deadline);
    stream_.async_read_some(buffer_.prepare(kWatchChunk),
                            [self = Self(), header_deadline](const ErrorCode& ec, std::size_t n) {
                              if (ec || self->phase_ == Phase::kClosed) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader(header_deadline);
                            });
  }

  void ReadHeader(TimePoint deadline) {
    phase_ = Phase::kReading;
    Arm(deadline);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->options.header_limit));
    // Checked by hand once the headers are in, so that an oversized body reaches the handler.
    parser_->body_limit(boost::none);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = Self()](const ErrorCode& ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const ErrorCode& ec) {
    if (phase_ == Phase::kClosed) return;
    Disarm();
    if (ec == http::error::header_limit) return Reject(431);
    if (IsParseError(ec)) return Reject(400);
    if (ec) return Close();
    if (AnsweredFromHeader()) return;
    const auto length = parser_->content_length();
    const std::size_t limit = core_->options.body_limit;
    if (length && *length > limit) return Dispatch(true);
    if (parser_->is_done()) return Dispatch(false);
    const std::size_t promised = length ? static_cast<std::size_t>(*length) : limit;
    if (!core_->ReserveBody(promised)) return Reject(503);
    reservation_ = BodyReservation(core_, promised);
    body_start_ = Clock::now();
    body_received_ = 0;
    parser_->body_limit(limit);
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      asio::async_write(stream_, asio::buffer(kContinueLine.data(), kContinueLine.size()),
                        [self = Self()](const ErrorCode& write_ec, std::size_t) {
                          if (write_ec || self->phase_ == Phase::kClosed) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  // Gives the header check its chance; true when it answered the request.
  bool AnsweredFromHeader() {
    const auto& check = core_->options.header_check;
    if (!check) return false;
    auto answer = check(HeadOf(parser_->get()));
    if (!answer) return false;
    head_ = parser_->get().method() == http::verb::head;
    keep_alive_ = false;
    unread_input_ = !parser_->is_done();
    parser_.reset();
    Write(std::move(*answer));
    return true;
  }

  // One piece at a time, so that the deadline follows what has arrived.
  void ReadBody() {
    if (const auto deadline = BodyDeadline(); deadline != TimePoint::max()) Arm(deadline);
    http::async_read_some(stream_, buffer_, *parser_, [self = Self()](const ErrorCode& ec, std::size_t n) {
      if (self->phase_ == Phase::kClosed) return;
      self->Disarm();
      if (ec == http::error::body_limit) return self->Dispatch(true);
      if (ec) return self->Close();
      self->body_received_ += n;
      if (self->parser_->is_done()) return self->Dispatch(false);
      self->ReadBody();
    });
  }

  // When the body read so far runs out of time; TimePoint::max() when no limit applies.
  [[nodiscard]] TimePoint BodyDeadline() const {
    const auto& options = core_->options;
    TimePoint deadline = TimePoint::max();
    if (options.body_timeout > Duration::zero()) deadline = body_start_ + options.body_timeout;
    if (options.body_min_rate > 0) {
      const auto earned = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
          static_cast<double>(body_received_) / static_cast<double>(options.body_min_rate)));
      deadline = std::min(deadline, body_start_ + options.header_timeout + earned);
    }
    return deadline;
  }

  // The request line and headers of `message`, without its body.
  [[nodiscard]] ServerRequest HeadOf(const http::request<http::string_body>& message) const {
    ServerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = static_cast<int>(message.version());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.remote = remote_;
    request.local = local_;
    return request;
  }

  void Dispatch(bool too_large) {
    phase_ = Phase::kHandling;
    ++generation_;
    auto& message = parser_->get();
    head_ = message.method() == http::verb::head;
    unread_input_ = too_large;
    keep_alive_ = message.keep_alive() && !too_large;
    request_scope_.emplace(Context::Background());
    ServerRequest request = HeadOf(message);
    if (!too_large) request.body = std::move(message.body());
    request.body_too_large = too_large;
    request.context = request_scope_->GetContext();
    parser_.reset();
    auto target = std::make_shared<Responder::Target>(core_, shared_from_this(), generation_);
    // The body's reservation ends when the handler returns, as the request does.
    asio::post(core_->pool, [core = core_.get(), request = std::move(request), target,
                             reservation = std::move(reservation_)]() mutable {
      try {
        core->handler(std::move(request), Responder(std::move(target)));
      } catch (...) {
        // A handler that throws leaves its request unanswered; its Responder closes the connection.
      }
    });
    // Unless the body was left unread, keep reading: an end of stream tells that the peer went
    // away, and the start of a pipelined request waits in the buffer.
    if (keep_alive_) Watch();
  }

  // Only while nothing is buffered: a buffered (pipelined) request is read once this one is
  // answered, and a pending read would stand in its way.
  void Watch() {
    if (watching_ || phase_ == Phase::kClosed || buffer_.size() > 0) return;
    watching_ = true;
    stream_.async_read_some(buffer_.prepare(kWatchChunk),
                            [self = Self()](const ErrorCode& ec, std::size_t n) { self->OnWatched(ec, n); });
  }

  void OnWatched(const ErrorCode& ec, std::size_t n) {
    watching_ = false;
    if (phase_ == Phase::kClosed) return;
    if (ec) {
      peer_gone_ = true;
      EndRequest();
      if (phase_ == Phase::kIdle) Close();
      return;
    }
    buffer_.commit(n);
    if (phase_ == Phase::kIdle) ReadHeader(Clock::now() + core_->options.header_timeout);
  }

  void Reject(int status) {
    keep_alive_ = false;
    head_ = false;
    unread_input_ = true;
    ServerResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = fmt::format("{} {}", status, StatusText(status));
    Write(std::move(response));
  }

  void Write(ServerResponse response) {
    phase_ = Phase::kWriting;
    if (closing_ || peer_gone_) keep_alive_ = false;
    response_ = ToBeast(std::move(response), head_, keep_alive_);
    http::async_write(stream_, *response_,
                      [self = Self()](const ErrorCode& ec, std::size_t) { self->OnWritten(ec); });
  }

  void OnWritten(const ErrorCode& ec) {
    response_.reset();
    EndRequest();
    if (phase_ == Phase::kClosed) return;
    if (!ec && unread_input_) return Linger();
    if (ec || !keep_alive_ || closing_ || peer_gone_) return Close();
    const TimePoint idle_deadline = Clock::now() + core_->options.idle_timeout;
    if (watching_) {
      phase_ = Phase::kIdle;
      Arm(idle_deadline);
      return;
    }
    AwaitRequest(idle_deadline, Clock::now() + core_->options.header_timeout);
  }

  void Linger() {
    phase_ = Phase::kLingering;
    ErrorCode ignored;
    beast::get_lowest_layer(stream_).shutdown(Tcp::socket::shutdown_send, ignored);
    Arm(Clock::now() + kLingerTime);
    Drain();
  }

  void Drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kWatchChunk), [self = Self()](const ErrorCode& ec, std::size_t) {
      if (ec || self->phase_ == Phase::kClosed) return self->Close();
      self->Drain();
    });
  }

  void EndRequest() {
    if (!request_scope_) return;
    request_scope_->Cancel();
    request_scope_.reset();
  }

  // One deadline at a time; reaching it closes the connection.
  void Arm(TimePoint deadline) {
    const std::uint64_t armed = ++timer_generation_;
    timer_.expires_at(std::chrono::time_point_cast<asio::steady_timer::duration>(deadline));
    timer_.async_wait([self = Self(), armed](const ErrorCode& ec) {
      if (!ec && armed == self->timer_generation_) self->Close();
    });
  }

  void Disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  std::shared_ptr<ServerCore> core_;
  Stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<BeastResponse> response_;
  std::optional<CancelScope> request_scope_;
  BodyReservation reservation_;
  TimePoint body_start_;
  std::uint64_t body_received_ = 0;
  std::string remote_;
  std::string local_;
  Phase phase_ = Phase::kFresh;
  std::uint64_t generation_ = 0;
  std::uint64_t timer_generation_ = 0;
  bool head_ = false;
  bool keep_alive_ = false;
  bool unread_input_ = false;
  bool closing_ = false;
  bool watching_ = false;
  bool peer_gone_ = false;
};

}  // namespace quorel::base
