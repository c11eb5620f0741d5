/*
 * Turns the connection machinery into a running server: it listens, accepts sockets, formats
 * answers and shuts everything down. One I/O thread owns the acceptor, the connection table and
 * the connections' state, while handlers run on a pool and reach that thread through
 * ServerCore::Post. A Responder therefore carries an answer, or the news that none will come, as a
 * posted task tagged with the request's generation. Shutdown waits on counters under the core's
 * mutex, which the I/O thread updates as connections close. The destructor relies on a strict
 * order: connections first, then handlers, then the I/O loop.
 */
#include "base/net/http_server.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/core/os_error.h"
#include "base/net/http_connection.h"

namespace quorel::base {
namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT", independent of the locale.
std::string HttpDate() {
  // Indexed by tm_wday, which counts from Sunday as 0, so the order matters.
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday,
                     kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// A header value can never end the header line early.
std::string OneLine(std::string_view value) {
  // "a\r\nB: c" becomes "a  B: c", one space for each character replaced.
  std::string line(value);
  std::ranges::replace(line, '\r', ' ');
  std::ranges::replace(line, '\n', ' ');
  return line;
}

bool HasNoBody(int status) { return status / 100 == 1 || status == 204 || status == 304; }

std::string ListenError(const HttpServerOptions& options, std::string_view step, const ErrorCode& ec) {
  const std::string reason =
      ec.category() == boost::system::system_category() ? ErrnoText(ec.value()) : ec.message();
  return fmt::format("listen tcp {}:{}: {}: {}", options.address, options.port, step, reason);
}

}  // namespace

// The answer to a HEAD request announces the length of the body it leaves out: 12 bytes given
// yield "Content-Length: 12" and nothing after the headers. For 1xx, 204 and 304 the given body is
// dropped and no length is added.
std::unique_ptr<BeastResponse> ToBeast(ServerResponse response, bool head, bool keep_alive) {
  auto out = std::make_unique<BeastResponse>();
  out->version(11);
  out->result(static_cast<unsigned>(response.status));
  std::string reason =
      response.reason.empty() ? std::string(StatusText(response.status)) : OneLine(response.reason);
  out->reason(reason.empty() ? fmt::format("status code {}", response.status) : reason);
  // insert, unlike set, keeps repeated names, so several Set-Cookie lines all go out.
  for (const auto& [name, value] : response.headers) {
    if (ValidHeaderName(name)) out->insert(name, OneLine(value));
  }
  if (!FindHeader(response.headers, "Date")) out->set(http::field::date, HttpDate());
  if (!HasNoBody(response.status)) {
    out->content_length(response.body.size());
    if (!head) out->body() = std::move(response.body);
  }
  out->keep_alive(keep_alive);
  return out;
}

bool IsParseError(const ErrorCode& ec) {
  // Both excluded codes belong to the same category but mean that the peer stopped sending, so the
  // connection is closed without a 400.
  static const auto& category = http::make_error_code(http::error::bad_method).category();
  return ec.category() == category && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One accept is pending at a time; OnAccepted starts the next, at once or after the back-off.
void ServerCore::Accept() {
  acceptor.async_accept([self = shared_from_this()](const ErrorCode& ec, Tcp::socket socket) {
    self->OnAccepted(ec, std::move(socket));
  });
}

void ServerCore::OnAccepted(const ErrorCode& ec, Tcp::socket socket) {
  // An accept may have completed before the acceptor was closed; its socket is dropped here, so no
  // connection joins after shutdown began.
  if (shutting_down || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Running out of descriptors or memory passes; try again a little later.
    accept_backoff =
        std::clamp<Duration>(accept_backoff * 2, std::chrono::milliseconds(5), std::chrono::seconds(1));
    // Doubling from zero is lifted to the lower bound, so repeated failures wait 5, 10, 20 and so
    // on to 640 ms, then 1 s each. A successful accept resets this.
    accept_retry.expires_after(accept_backoff);
    accept_retry.async_wait([self = shared_from_this()](const ErrorCode& wait_ec) {
      if (!wait_ec) self->Accept();
    });
    return;
  }
  accept_backoff = Duration::zero();
  ErrorCode ignored;
  socket.set_option(Tcp::no_delay(true), ignored);
  const std::shared_ptr<ConnectionBase> connection =
      options.layer ? options.layer->Connect(shared_from_this(), std::move(socket))
                    : std::make_shared<Connection<Tcp::socket>>(shared_from_this(), std::move(socket));
  // Registered before Start(), so that a connection closing during its start is found by Forget()
  // and counted down.
  Adopt(connection);
  connection->Start();
  Accept();
}

void ServerCore::Adopt(const std::shared_ptr<ConnectionBase>& connection) {
  // The table holds weak pointers; a connection is kept alive by its own pending operations and by
  // Responders.
  connections.emplace(connection.get(), connection);
  const MutexLock lock(mutex);
  ++open;
}

void ServerCore::Forget(ConnectionBase* connection) {
  // The erase result keeps a second call for the same connection from lowering `open` twice.
  if (connections.erase(connection) == 0) return;
  const MutexLock lock(mutex);
  --open;
  changed.NotifyAll();
}

// A snapshot of owning pointers: closing a connection erases it from the table, which would
// invalidate an iteration over the table itself.
std::vector<std::shared_ptr<ConnectionBase>> ServerCore::LiveConnections() {
  std::vector<std::shared_ptr<ConnectionBase>> live;
  for (const auto& [raw, weak] : connections) {
    if (auto connection = weak.lock()) live.push_back(std::move(connection));
  }
  return live;
}

void ServerCore::BeginShutdown() {
  shutting_down = true;
  ErrorCode ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  for (const auto& connection : LiveConnections()) connection->BeginShutdown();
  // Locked only after the loop, because connections closing in it call Forget(), which takes the
  // same mutex.
  const MutexLock lock(mutex);
  shutdown_begun = true;
  changed.NotifyAll();
}

void ServerCore::CutAll() {
  for (const auto& connection : LiveConnections()) connection->Close();
}

std::optional<std::string_view> ServerRequest::Header(std::string_view name) const {
  return FindHeader(headers, name);
}

void ServerResponse::SetHeader(std::string_view name, std::string value) {
  bool replaced = false;
  // The first match keeps its place and gets the new value, later ones go: setting "a" to 9 in
  // {A:1, B:2, a:3} leaves {A:9, B:2}.
  std::erase_if(headers, [&](auto& entry) {
    if (!beast::iequals(entry.first, name)) return false;
    if (replaced) return true;
    entry.second = value;
    replaced = true;
    return false;
  });
  if (!replaced) headers.emplace_back(std::string(name), std::move(value));
}

ServerResponse HttpError(std::string_view message, int status) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(message) + "\n";
  return response;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // Takes over the old target so that its request is abandoned on leaving this block, as if that
    // Responder had been destroyed.
    Responder dropped(std::move(*this));
    target_ = std::move(other.target_);
  }
  return *this;
}

Responder::~Responder() {
  if (!target_) return;
  // Reached only when Send() was never called. The posted Abandon closes the connection if it is
  // still handling that same generation.
  auto target = std::move(target_);
  target->core->Post([target] { target->connection->Abandon(target->generation); });
}

void Responder::Send(ServerResponse response) {
  if (!target_) return;
  // Emptying target_ makes a second Send() do nothing and keeps the destructor from abandoning an
  // answered request.
  auto target = std::move(target_);
  // Copied first, since building the task below moves `target` away.
  auto core = target->core;
  core->Post([target = std::move(target), response = std::move(response)]() mutable {
    target->connection->Respond(target->generation, std::move(response));
  });
}

struct HttpServer::Impl {
  std::shared_ptr<ServerCore> core;
  std::uint16_t port = 0;
  JoiningThread io_thread;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

Result<std::uint16_t> Listen(ServerCore& core) {
  const auto& options = core.options;
  ErrorCode ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return Fail(ListenError(options, "address", ec));
  const Tcp::endpoint endpoint(address, options.port);
  core.acceptor.open(endpoint.protocol(), ec);
  if (ec) return Fail(ListenError(options, "socket", ec));
  core.acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec) core.acceptor.bind(endpoint, ec);
  if (ec) return Fail(ListenError(options, "bind", ec));
  core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(ListenError(options, "listen", ec));
  // Asked of the socket because port 0 lets the system choose one.
  return core.acceptor.local_endpoint().port();
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::Start(HttpServerOptions options, RequestHandler handler) {
  auto core = std::make_shared<ServerCore>(std::move(options), std::move(handler));
  auto port = Listen(*core);
  if (!port) return std::unexpected(port.error());
  auto impl = std::make_unique<Impl>();
  impl->core = core;
  impl->port = *port;
  // Queued before the I/O thread exists, so nothing touches the acceptor from two threads.
  core->Accept();
  impl->io_thread = JoiningThread([core] { core->io.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  Shutdown(Clock::now());
  auto& core = *impl_->core;
  // Handlers still running finish here while posts are accepted and the I/O thread still runs.
  core.pool.join();
  {
    const MutexLock lock(core.mutex);
    core.running = false;
  }
  // Without the work guard, run() returns once the remaining tasks are done, and the join can
  // finish.
  core.work.reset();
  impl_->io_thread.Join();
}

std::uint16_t HttpServer::Port() const noexcept { return impl_->port; }

// True when every connection closed by itself before the deadline; otherwise the rest are cut, and
// it still waits until none is open.
bool HttpServer::Shutdown(TimePoint deadline) {
  const auto core = impl_->core;
  core->Post([core] { core->BeginShutdown(); });
  MutexLock lock(core->mutex);
  while (!core->shutdown_begun || core->open > 0) {
    if (!core->changed.WaitUntil(core->mutex, deadline)) break;
  }
  if (core->shutdown_begun && core->open == 0) return true;
  // Post() locks this mutex too, so holding it here would deadlock.
  lock.Unlock();
  core->Post([core] { core->CutAll(); });
  lock.Lock();
  while (!core->shutdown_begun || core->open > 0) core->changed.Wait(core->mutex);
  return false;
}

}  // namespace quorel::base
