#include "base/net/http_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/core/joining_thread.h"
#include "base/core/os_error.h"

namespace quorel::base {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t watch_chunk = 4096;
// How long a connection whose request input was left unread keeps taking (and dropping) input
// after the answer, so that closing it does not reset the connection before the client has
// read the answer.
constexpr auto linger_time = std::chrono::milliseconds(500);

// "Mon, 02 Jan 2006 15:04:05 GMT", independent of the locale.
std::string http_date() {
  static constexpr std::array<std::string_view, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[utc.tm_wday], utc.tm_mday,
                     months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

bool valid_field_name(std::string_view name) {
  return !name.empty() &&
         std::ranges::all_of(name, [](unsigned char c) { return c > 0x20 && c < 0x7f && c != ':'; });
}

// A header value can never end the header line early.
std::string one_line(std::string_view value) {
  std::string line(value);
  std::ranges::replace(line, '\r', ' ');
  std::ranges::replace(line, '\n', ' ');
  return line;
}

bool has_no_body(int status) { return status / 100 == 1 || status == 204 || status == 304; }

using BeastResponse = http::response<http::string_body>;

std::unique_ptr<BeastResponse> to_beast(ServerResponse response, bool head, bool keep_alive) {
  auto out = std::make_unique<BeastResponse>();
  out->version(11);
  out->result(static_cast<unsigned>(response.status));
  std::string reason =
      response.reason.empty() ? std::string(status_text(response.status)) : one_line(response.reason);
  out->reason(reason.empty() ? fmt::format("status code {}", response.status) : reason);
  for (const auto& [name, value] : response.headers) {
    if (valid_field_name(name)) out->insert(name, one_line(value));
  }
  if (!find_header(response.headers, "Date")) out->set(http::field::date, http_date());
  if (!has_no_body(response.status)) {
    out->content_length(response.body.size());
    if (!head) out->body() = std::move(response.body);
  }
  out->keep_alive(keep_alive);
  return out;
}

bool is_parse_error(const error_code& ec) {
  static const auto& category = http::make_error_code(http::error::bad_method).category();
  return ec.category() == category && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string listen_error(const HttpServerOptions& options, std::string_view step, const error_code& ec) {
  const std::string reason =
      ec.category() == boost::system::system_category() ? errno_text(ec.value()) : ec.message();
  return fmt::format("listen tcp {}:{}: {}: {}", options.address, options.port, step, reason);
}

}  // namespace

class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual ~ConnectionBase() = default;
  // All of these run on the I/O thread.
  virtual void start() = 0;
  virtual void respond(std::uint64_t generation, ServerResponse response) = 0;
  virtual void abandon(std::uint64_t generation) = 0;
  virtual void begin_shutdown() = 0;
  virtual void close() = 0;
};

// What the server's parts share. Kept alive by the server, its connections and outstanding
// Responders, so that an answer given after the server ended finds a valid (stopped) core.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
  ServerCore(HttpServerOptions opts, RequestHandler request_handler)
      : options(std::move(opts)),
        handler(std::move(request_handler)),
        pool(std::max(1u, options.handler_threads)) {}

  // Queues work for the I/O thread; does nothing once the server has stopped for good.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (running) asio::post(io, std::move(task));
  }

  // The rest runs on the I/O thread.
  void accept();
  void on_accepted(const error_code& ec, tcp::socket socket);
  void adopt(const std::shared_ptr<ConnectionBase>& connection);
  void forget(ConnectionBase* connection);
  void begin_shutdown();
  void cut_all();
  std::vector<std::shared_ptr<ConnectionBase>> live_connections();

  const HttpServerOptions options;
  const RequestHandler handler;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  Duration accept_backoff = Duration::zero();
  std::optional<asio::ssl::context> tls;
  asio::thread_pool pool;
  std::unordered_map<ConnectionBase*, std::weak_ptr<ConnectionBase>> connections;
  bool shutting_down = false;

  std::mutex mutex;
  std::condition_variable changed;
  bool running = true;          // guarded by mutex: posts are accepted
  bool shutdown_begun = false;  // guarded by mutex
  std::size_t open = 0;         // guarded by mutex: connections not yet closed
};

struct Responder::Target {
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<ConnectionBase> connection;
  std::uint64_t generation;
};

namespace {

template <class Stream>
class Connection final : public ConnectionBase {
 public:
  Connection(std::shared_ptr<ServerCore> core, Stream stream)
      : core_(std::move(core)), stream_(std::move(stream)), timer_(core_->io) {}

  void start() override {
    error_code ignored;
    const auto peer = beast::get_lowest_layer(stream_).remote_endpoint(ignored);
    remote_ = fmt::format("{}:{}", peer.address().to_string(), peer.port());
    const TimePoint deadline = Clock::now() + core_->options.header_timeout;
    if constexpr (tls) {
      phase_ = Phase::fresh;
      arm(deadline);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = self(), deadline](const error_code& ec) {
                                if (ec) return self->close();
                                self->await_request(deadline, deadline);
                              });
    } else {
      await_request(deadline, deadline);
    }
  }

  void respond(std::uint64_t generation, ServerResponse response) override {
    if (generation != generation_ || phase_ != Phase::handling) return;
    write(std::move(response));
  }

  void abandon(std::uint64_t generation) override {
    if (generation == generation_ && phase_ == Phase::handling) close();
  }

  void begin_shutdown() override {
    closing_ = true;
    if (phase_ == Phase::fresh || phase_ == Phase::idle) close();
  }

  void close() override {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    disarm();
    end_request();
    error_code ignored;
    beast::get_lowest_layer(stream_).close(ignored);
    core_->forget(this);
  }

 private:
  static constexpr bool tls = !std::is_same_v<Stream, tcp::socket>;
  // fresh: before the first byte of a new connection; idle: waiting for the next request;
  // lingering: answered, input left unread, closing soon.
  enum class Phase { fresh, idle, reading, handling, writing, lingering, closed };

  std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  // Waits for the first byte of a request until `wait_deadline`, then reads its headers until
  // `header_deadline`.
  void await_request(TimePoint wait_deadline, TimePoint header_deadline) {
    if (phase_ == Phase::closed) return;
    if (phase_ != Phase::fresh) phase_ = Phase::idle;
    if (buffer_.size() > 0) return read_header(header_deadline);
    arm(wait_deadline);
    stream_.async_read_some(buffer_.prepare(watch_chunk),
                            [self = self(), header_deadline](const error_code& ec, std::size_t n) {
                              if (ec || self->phase_ == Phase::closed) return self->close();
                              self->buffer_.commit(n);
                              self->read_header(header_deadline);
                            });
  }

  void read_header(TimePoint deadline) {
    phase_ = Phase::reading;
    arm(deadline);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->options.header_limit));
    // Checked by hand once the headers are in, so that an oversized body reaches the handler.
    parser_->body_limit(boost::none);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = self()](const error_code& ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(const error_code& ec) {
    if (phase_ == Phase::closed) return;
    disarm();
    if (ec == http::error::header_limit) return reject(431);
    if (is_parse_error(ec)) return reject(400);
    if (ec) return close();
    const auto length = parser_->content_length();
    const std::size_t limit = core_->options.body_limit;
    if (length && *length > limit) return dispatch(true);
    if (parser_->is_done()) return dispatch(false);
    parser_->body_limit(limit);
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      asio::async_write(stream_, asio::buffer(continue_line.data(), continue_line.size()),
                        [self = self()](const error_code& write_ec, std::size_t) {
                          if (write_ec || self->phase_ == Phase::closed) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = self()](const error_code& ec, std::size_t) {
      if (self->phase_ == Phase::closed) return;
      if (ec == http::error::body_limit) return self->dispatch(true);
      if (ec) return self->close();
      self->dispatch(false);
    });
  }

  void dispatch(bool too_large) {
    phase_ = Phase::handling;
    ++generation_;
    auto& message = parser_->get();
    head_ = message.method() == http::verb::head;
    unread_input_ = too_large;
    keep_alive_ = message.keep_alive() && !too_large;
    request_scope_.emplace(Context::background());
    ServerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = static_cast<int>(message.version());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (!too_large) request.body = std::move(message.body());
    request.body_too_large = too_large;
    request.remote = remote_;
    request.context = request_scope_->context();
    parser_.reset();
    auto target = std::make_shared<Responder::Target>(core_, shared_from_this(), generation_);
    asio::post(core_->pool, [core = core_.get(), request = std::move(request), target]() mutable {
      try {
        core->handler(std::move(request), Responder(std::move(target)));
      } catch (...) {
        // A handler that throws leaves its request unanswered; its Responder closes the connection.
      }
    });
    // Unless the body was left unread, keep reading: an end of stream tells that the peer went
    // away, and the start of a pipelined request waits in the buffer.
    if (keep_alive_) watch();
  }

  // Only while nothing is buffered: a buffered (pipelined) request is read once this one is
  // answered, and a pending read would stand in its way.
  void watch() {
    if (watching_ || phase_ == Phase::closed || buffer_.size() > 0) return;
    watching_ = true;
    stream_.async_read_some(
        buffer_.prepare(watch_chunk),
        [self = self()](const error_code& ec, std::size_t n) { self->on_watched(ec, n); });
  }

  void on_watched(const error_code& ec, std::size_t n) {
    watching_ = false;
    if (phase_ == Phase::closed) return;
    if (ec) {
      peer_gone_ = true;
      end_request();
      if (phase_ == Phase::idle) close();
      return;
    }
    buffer_.commit(n);
    if (phase_ == Phase::idle) read_header(Clock::now() + core_->options.header_timeout);
  }

  void reject(int status) {
    keep_alive_ = false;
    head_ = false;
    unread_input_ = true;
    ServerResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = fmt::format("{} {}", status, status_text(status));
    write(std::move(response));
  }

  void write(ServerResponse response) {
    phase_ = Phase::writing;
    if (closing_ || peer_gone_) keep_alive_ = false;
    response_ = to_beast(std::move(response), head_, keep_alive_);
    http::async_write(stream_, *response_,
                      [self = self()](const error_code& ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(const error_code& ec) {
    response_.reset();
    end_request();
    if (phase_ == Phase::closed) return;
    if (!ec && unread_input_) return linger();
    if (ec || !keep_alive_ || closing_ || peer_gone_) return close();
    const TimePoint idle_deadline = Clock::now() + core_->options.idle_timeout;
    if (watching_) {
      phase_ = Phase::idle;
      arm(idle_deadline);
      return;
    }
    await_request(idle_deadline, Clock::now() + core_->options.header_timeout);
  }

  void linger() {
    phase_ = Phase::lingering;
    error_code ignored;
    beast::get_lowest_layer(stream_).shutdown(tcp::socket::shutdown_send, ignored);
    arm(Clock::now() + linger_time);
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(watch_chunk), [self = self()](const error_code& ec, std::size_t) {
      if (ec || self->phase_ == Phase::closed) return self->close();
      self->drain();
    });
  }

  void end_request() {
    if (!request_scope_) return;
    request_scope_->cancel();
    request_scope_.reset();
  }

  // One deadline at a time; reaching it closes the connection.
  void arm(TimePoint deadline) {
    const std::uint64_t armed = ++timer_generation_;
    timer_.expires_at(std::chrono::time_point_cast<asio::steady_timer::duration>(deadline));
    timer_.async_wait([self = self(), armed](const error_code& ec) {
      if (!ec && armed == self->timer_generation_) self->close();
    });
  }

  void disarm() {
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
  std::string remote_;
  Phase phase_ = Phase::fresh;
  std::uint64_t generation_ = 0;
  std::uint64_t timer_generation_ = 0;
  bool head_ = false;
  bool keep_alive_ = false;
  bool unread_input_ = false;
  bool closing_ = false;
  bool watching_ = false;
  bool peer_gone_ = false;
};

}  // namespace

void ServerCore::accept() {
  acceptor.async_accept([self = shared_from_this()](const error_code& ec, tcp::socket socket) {
    self->on_accepted(ec, std::move(socket));
  });
}

void ServerCore::on_accepted(const error_code& ec, tcp::socket socket) {
  if (shutting_down || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Running out of descriptors or memory passes; try again a little later, like Go's server.
    accept_backoff =
        std::clamp<Duration>(accept_backoff * 2, std::chrono::milliseconds(5), std::chrono::seconds(1));
    accept_retry.expires_after(accept_backoff);
    accept_retry.async_wait([self = shared_from_this()](const error_code& wait_ec) {
      if (!wait_ec) self->accept();
    });
    return;
  }
  accept_backoff = Duration::zero();
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<ConnectionBase> connection;
  if (tls) {
    connection = std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(
        shared_from_this(), asio::ssl::stream<tcp::socket>(std::move(socket), *tls));
  } else {
    connection = std::make_shared<Connection<tcp::socket>>(shared_from_this(), std::move(socket));
  }
  adopt(connection);
  connection->start();
  accept();
}

void ServerCore::adopt(const std::shared_ptr<ConnectionBase>& connection) {
  connections.emplace(connection.get(), connection);
  std::lock_guard lock(mutex);
  ++open;
}

void ServerCore::forget(ConnectionBase* connection) {
  if (connections.erase(connection) == 0) return;
  std::lock_guard lock(mutex);
  --open;
  changed.notify_all();
}

std::vector<std::shared_ptr<ConnectionBase>> ServerCore::live_connections() {
  std::vector<std::shared_ptr<ConnectionBase>> live;
  for (const auto& [raw, weak] : connections) {
    if (auto connection = weak.lock()) live.push_back(std::move(connection));
  }
  return live;
}

void ServerCore::begin_shutdown() {
  shutting_down = true;
  error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  for (const auto& connection : live_connections()) connection->begin_shutdown();
  std::lock_guard lock(mutex);
  shutdown_begun = true;
  changed.notify_all();
}

void ServerCore::cut_all() {
  for (const auto& connection : live_connections()) connection->close();
}

std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

void ServerResponse::set_header(std::string_view name, std::string value) {
  bool replaced = false;
  std::erase_if(headers, [&](auto& entry) {
    if (!beast::iequals(entry.first, name)) return false;
    if (replaced) return true;
    entry.second = value;
    replaced = true;
    return false;
  });
  if (!replaced) headers.emplace_back(std::string(name), std::move(value));
}

ServerResponse http_error(std::string_view message, int status) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(message) + "\n";
  return response;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    Responder dropped(std::move(*this));
    target_ = std::move(other.target_);
  }
  return *this;
}

Responder::~Responder() {
  if (!target_) return;
  auto target = std::move(target_);
  target->core->post([target] { target->connection->abandon(target->generation); });
}

void Responder::send(ServerResponse response) {
  if (!target_) return;
  auto target = std::move(target_);
  auto core = target->core;
  core->post([target = std::move(target), response = std::move(response)]() mutable {
    target->connection->respond(target->generation, std::move(response));
  });
}

struct HttpServer::Impl {
  std::shared_ptr<ServerCore> core;
  std::uint16_t port = 0;
  JoiningThread io_thread;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

Status load_certificate(ServerCore& core) {
  const auto& options = core.options;
  if (options.cert_file.empty() && options.key_file.empty()) return {};
  core.tls.emplace(asio::ssl::context::tls_server);
  error_code ec;
  core.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1,
                        ec);
  if (!ec) core.tls->use_certificate_chain_file(options.cert_file, ec);
  if (!ec) core.tls->use_private_key_file(options.key_file, asio::ssl::context::pem, ec);
  if (ec) return fail("load TLS certificate: " + ec.message());
  return {};
}

Result<std::uint16_t> listen(ServerCore& core) {
  const auto& options = core.options;
  error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return fail(listen_error(options, "address", ec));
  const tcp::endpoint endpoint(address, options.port);
  core.acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(listen_error(options, "socket", ec));
  core.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core.acceptor.bind(endpoint, ec);
  if (ec) return fail(listen_error(options, "bind", ec));
  core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(listen_error(options, "listen", ec));
  return core.acceptor.local_endpoint().port();
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::start(HttpServerOptions options, RequestHandler handler) {
  auto core = std::make_shared<ServerCore>(std::move(options), std::move(handler));
  if (auto loaded = load_certificate(*core); !loaded) return std::unexpected(loaded.error());
  auto port = listen(*core);
  if (!port) return std::unexpected(port.error());
  auto impl = std::make_unique<Impl>();
  impl->core = core;
  impl->port = *port;
  core->accept();
  impl->io_thread = JoiningThread([core] { core->io.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  shutdown(Clock::now());
  auto& core = *impl_->core;
  core.pool.join();
  {
    std::lock_guard lock(core.mutex);
    core.running = false;
  }
  core.work.reset();
  impl_->io_thread.Join();
}

std::uint16_t HttpServer::port() const noexcept { return impl_->port; }

bool HttpServer::shutdown(TimePoint deadline) {
  const auto core = impl_->core;
  core->post([core] { core->begin_shutdown(); });
  const auto all_closed = [&] { return core->shutdown_begun && core->open == 0; };
  std::unique_lock lock(core->mutex);
  if (core->changed.wait_until(lock, deadline, all_closed)) return true;
  lock.unlock();
  core->post([core] { core->cut_all(); });
  lock.lock();
  core->changed.wait(lock, all_closed);
  return false;
}

}  // namespace quorel::base
