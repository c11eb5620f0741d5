#include "base/net/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/url/parse.hpp>
#include <charconv>
#include <initializer_list>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/core/ascii.h"
#include "base/core/await_readable.h"
#include "base/core/joining_thread.h"
#include "base/core/mutex.h"
#include "base/core/quote.h"
#include "base/core/time.h"
#include "base/net/url_redaction.h"

namespace quorel::base {
namespace {

// Owns an easy handle (curl_easy_cleanup). It must be out of every multi handle by then.
struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Owns a multi handle (curl_multi_cleanup). Its easy handles must have been removed first.
struct MultiDeleter {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Owns a header list (curl_slist_free_all). It must outlive the transfer that sends it.
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The sockets libcurl opened through the client, each with the serial number of the transfer
// that opened it, and the unfinished transfers with the socket each sends on, so that the idle
// connections can be told from those in use. Only the worker thread touches it, and the client's
// destructor once the worker has ended.
struct SocketRegistry {
  TcpLiveness liveness;
  std::map<curl_socket_t, std::uint64_t> opened_by;
  // CURL_SOCKET_BAD until the transfer has its connection.
  std::map<std::uint64_t, curl_socket_t> unfinished;

  // Shuts every connection that no unfinished transfer sends on or is opening. libcurl keeps
  // each such connection until its next look, which finds it shut and closes it rather than
  // sending on it; the peer sees the end at once.
  void ShutIdle() const {
    std::set<curl_socket_t> in_use;
    for (const auto& [serial, fd] : unfinished) in_use.insert(fd);
    for (const auto& [fd, opener] : opened_by) {
      if (!in_use.contains(fd) && !unfinished.contains(opener)) ::shutdown(fd, SHUT_RDWR);
    }
  }
};

// One exchange. The caller's thread fills it and then only waits; the worker thread owns the
// response fields until it sets `finished`.
struct Transfer {
  std::uint64_t serial = 0;
  SocketRegistry* sockets = nullptr;
  // How many connections libcurl has given this exchange (worker only): more than one when it
  // sent the request again after a connection died.
  int connections_chosen = 0;
  std::optional<Duration> silence_limit;
  std::size_t body_size = 0;
  // When the whole request had gone out, and whether any byte of the answer has come (worker only).
  std::optional<TimePoint> request_sent_at;
  bool response_started = false;
  EasyHandle easy;
  HeaderSlist header_lines;
  std::string url;
  std::function<std::size_t(int)> body_limit;
  std::function<bool(const TcpEndpoint&, const TcpEndpoint&)> before_send;
  char error_text[CURL_ERROR_SIZE] = {};

  ClientResponse response;
  std::size_t limit = 0;
  bool headers_done = false;

  std::atomic<bool> cancel_requested{false};
  Mutex mutex;
  CondVar changed;
  bool finished QUOREL_GUARDED_BY(mutex) = false;
  // Written with `finished`, read once it is set.
  bool cancelled = false;
  CURLcode code = CURLE_OK;
};

std::string_view StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "HTTP/1.1 401 Unauthorized": the code, and the status text with the phrase as sent, or the
// standard phrase when the line has none.
void ReadStatusLine(std::string_view line, ClientResponse& response) {
  const auto space = line.find(' ');
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  const std::string_view digits = rest.substr(0, 3);
  int code = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), code);
  std::string_view phrase = rest.size() > 3 ? rest.substr(4) : std::string_view();
  if (phrase.empty()) phrase = StatusText(code);
  response = ClientResponse{};
  response.status = code;
  response.status_text = std::string(digits);
  if (!phrase.empty()) response.status_text.append(" ").append(phrase);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line = StripLineEnd(std::string_view(data, length));
  transfer.response_started = true;
  if (line.starts_with("HTTP/")) {
    ReadStatusLine(line, transfer.response);
    transfer.headers_done = false;
  } else if (line.empty()) {
    // Interim (1xx) answers are followed by the real one.
    if (transfer.response.status >= 200) {
      transfer.headers_done = true;
      transfer.limit = transfer.body_limit(transfer.response.status);
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0 && static_cast<std::uint64_t>(announced) <= transfer.limit) {
        transfer.response.body.reserve(static_cast<std::size_t>(announced));
      }
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string& body = transfer.response.body;
  const std::size_t room = transfer.limit - body.size();
  if (length > room) {
    body.append(data, room);
    transfer.response.body_over_limit = true;
    return 0;  // ends the transfer; the connection is not reused
  }
  body.append(data, length);
  return length;
}

// The operation word that starts a transport error: "Post", "Get".
std::string OperationWord(std::string_view method) {
  std::string word(method);
  for (std::size_t i = 1; i < word.size(); ++i) {
    word[i] = AsciiLower(word[i]);
  }
  return word;
}

bool ValidHeaderValue(std::string_view value) {
  for (const unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Checks the URL and the headers before anything is sent. On success returns the
// "<Op> \"<url>\"" phrase that prefixes later errors.
Result<std::string> CheckRequest(const ClientRequest& request) {
  const std::string shown_url = QuoteText(RedactedUrl(request.url));
  auto parsed = boost::urls::parse_absolute_uri(request.url);
  if (!parsed) return Fail(fmt::format("parse {}: {}", shown_url, parsed.error().message()));
  std::string phrase = OperationWord(request.method) + " " + shown_url;
  if (parsed->scheme_id() != boost::urls::scheme::http && parsed->scheme_id() != boost::urls::scheme::https) {
    return Fail(fmt::format("{}: unsupported protocol scheme {}", phrase, QuoteText(parsed->scheme())));
  }
  if (parsed->encoded_host().empty()) return Fail(phrase + ": no host in request URL");
  for (const auto& [name, value] : request.headers) {
    if (!ValidHeaderName(name))
      return Fail(fmt::format("{}: invalid header field name {}", phrase, QuoteText(name)));
    if (!ValidHeaderValue(value)) {
      return Fail(fmt::format("{}: invalid header field value for {}", phrase, QuoteText(name)));
    }
  }
  return phrase;
}

HeaderSlist HeaderLines(const HeaderList& headers) {
  curl_slist* list = nullptr;
  const auto append = [&list](const std::string& line) {
    // The list keeps what it had when an append fails; the header is then not sent.
    if (curl_slist* longer = curl_slist_append(list, line.c_str())) list = longer;
  };
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl adds these by itself unless told not to: "Accept: */*", a form content type for
  // bodies, and "Expect: 100-continue", which would hold every large upload for a second
  // against servers that ignore it.
  for (const std::string_view name : {"Accept", "Content-Type", "Expect"}) {
    if (!FindHeader(headers, name)) append(std::string(name) + ":");
  }
  return HeaderSlist(list);
}

void SetMethod(CURL* easy, const ClientRequest& request) {
  const bool has_body = !request.body.empty() || request.method == "POST";
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (has_body) {
    // Sent straight from the caller's buffer; a null pointer would make libcurl read stdin.
    const char* data = request.body.empty() ? "" : request.body.data();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
  }
}

// The first of `names` set to a non-empty value in `environment`, else "".
std::string FirstSet(const Environment& environment, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (std::string value = environment.Value(name); !value.empty()) return value;
  }
  return {};
}

// Both are always set, so that libcurl never falls back to reading the process environment;
// an empty proxy means none, an empty exception list no exception. libcurl copies both.
void SetProxy(CURL* easy, const std::string& url, const Environment& environment) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  const bool https = parsed && parsed->scheme_id() == boost::urls::scheme::https;
  // Upper-case HTTP_PROXY is ignored on purpose: CGI programs get it from a request header.
  std::string proxy =
      https ? FirstSet(environment, {"https_proxy", "HTTPS_PROXY"}) : FirstSet(environment, {"http_proxy"});
  if (proxy.empty()) proxy = FirstSet(environment, {"all_proxy", "ALL_PROXY"});
  const std::string no_proxy = FirstSet(environment, {"no_proxy", "NO_PROXY"});
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
}

// Only HTTP and HTTPS, whatever the address names: the request is refused when libcurl cannot
// be held to them. The names came with libcurl 7.85, the older bit mask before it.
Status RestrictToHttp(CURL* easy) {
#if LIBCURL_VERSION_NUM >= 0x075500
  const CURLcode code = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  const CURLcode code =
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  if (code != CURLE_OK) return Fail(fmt::format("restrict to http and https: {}", curl_easy_strerror(code)));
  return {};
}

std::optional<std::uint16_t> LocalPort(curl_socket_t fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return std::nullopt;
}

// Opens each socket libcurl asks for, sets keepalive on TCP ones and records who opened it.
curl_socket_t OpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const bool tcp =
      address->socktype == SOCK_STREAM && (address->family == AF_INET || address->family == AF_INET6);
  if (purpose == CURLSOCKTYPE_IPCXN && tcp && !ApplyTcpLiveness(fd, transfer.sockets->liveness)) {
    // libcurl reports the connection as failed.
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  transfer.sockets->opened_by[fd] = transfer.serial;
  return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  static_cast<SocketRegistry*>(user)->opened_by.erase(fd);
  return ::close(fd);
}

// Called once the exchange has its connection, new or reused, just before the request goes
// out: notes which socket that is, and lets the request's own check refuse it.
//
// libcurl sends a request again by itself when a reused connection ends before any answer, on
// whichever connection it kept comes next. After a network change that one is as dead as the
// first, and the request would wait out a time limit on it; so a second connection closes every
// idle one, this one too unless the exchange opened it, and libcurl retries on a fresh one.
int OnConnectionChosen(void* user, char* remote_address, char* local_address, int remote_port,
                       int local_port) {
  auto& transfer = *static_cast<Transfer*>(user);
  SocketRegistry& sockets = *transfer.sockets;
  curl_socket_t chosen = CURL_SOCKET_BAD;
  for (const auto& [fd, opener] : sockets.opened_by) {
    if (LocalPort(fd) == local_port) chosen = fd;
  }
  sockets.unfinished[transfer.serial] = chosen;
  if (++transfer.connections_chosen > 1) {
    sockets.ShutIdle();
    const auto opener = sockets.opened_by.find(chosen);
    if (opener != sockets.opened_by.end() && opener->second != transfer.serial) ::shutdown(chosen, SHUT_RDWR);
  }
  if (!transfer.before_send) return CURL_PREREQFUNC_OK;
  const TcpEndpoint local{.address = local_address, .port = static_cast<std::uint16_t>(local_port)};
  const TcpEndpoint remote{.address = remote_address, .port = static_cast<std::uint16_t>(remote_port)};
  return transfer.before_send(local, remote) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Errors: "cannot create a transfer", "cannot check the connection before sending", or
// RestrictToHttp()'s.
Result<std::shared_ptr<Transfer>> MakeTransfer(const ClientRequest& request, const HttpClientOptions& options,
                                               std::uint64_t serial, SocketRegistry& sockets) {
  auto transfer = std::make_shared<Transfer>();
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) return Fail("cannot create a transfer");
  CURL* easy = transfer->easy.get();
  transfer->serial = serial;
  transfer->sockets = &sockets;
  transfer->silence_limit = request.response_silence_limit;
  transfer->body_size = request.body.size();
  transfer->url = request.url;
  transfer->body_limit = request.body_limit;
  transfer->header_lines = HeaderLines(request.headers);
  if (auto restricted = RestrictToHttp(easy); !restricted) return Fail(restricted.error());
  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      easy, CURLOPT_TIMEOUT_MS,
      static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(options.time_limit).count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_lines.get());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  transfer->before_send = request.before_send;
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sockets);
  // A library without the hook (before 7.80) would send a checked request unchecked: no transfer
  // then. Without a check, only the note of the connection's socket is lost.
  if (curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnectionChosen) != CURLE_OK && request.before_send)
    return Fail("cannot check the connection before sending");
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
  SetProxy(easy, transfer->url, options.proxy_environment);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  SetMethod(easy, request);
  return transfer;
}

std::string CurlMessage(const Transfer& transfer) {
  return transfer.error_text[0] != '\0' ? std::string(transfer.error_text)
                                        : curl_easy_strerror(transfer.code);
}

// Whether a finished exchange failed in the transport: no connection, a connection that broke,
// a time-out. A body cut at its limit and a cancellation are not failures of the network.
bool TransportFailed(const Transfer& transfer, CURLcode code, bool cancelled) {
  return !cancelled && code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.response.body_over_limit);
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(HttpClientOptions opts) : options(std::move(opts)) {
    InitCurlOnce();
    sockets.liveness = options.liveness;
    multi.reset(curl_multi_init());
    worker = JoiningThread([this](StopToken stop) { Run(stop); });
  }

  ~Impl() {
    worker.RequestStop();
    curl_multi_wakeup(multi.get());
    worker.Join();
  }

  void Submit(std::shared_ptr<Transfer> transfer) {
    {
      const MutexLock lock(mutex);
      incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi.get());
  }

  void RequestIdleClose() {
    close_idle_requested.store(true);
    curl_multi_wakeup(multi.get());
  }

  // The worker: adds new transfers, drops cancelled ones, drives libcurl and reports the
  // finished ones. curl_multi_poll sleeps until there is socket work, a timer of libcurl's
  // is due, a silence limit runs out, or curl_multi_wakeup is called (new transfer,
  // cancellation, closing the idle connections, shutdown).
  void Run(const StopToken& stop) {
    std::vector<std::shared_ptr<Transfer>> active;
    while (!stop.StopRequested()) {
      AdoptIncoming(active);
      DropCancelled(active);
      CloseIdleIfRequested();
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      CollectFinished(active);
      const std::optional<TimePoint> next_silence_end = EndSilent(active);
      CloseIdleIfRequested();
      curl_multi_poll(multi.get(), nullptr, 0, std::min(60'000, PollTimeoutMs(next_silence_end)), nullptr);
    }
    AdoptIncoming(active);
    for (auto& transfer : active) Finish(*transfer, CURLE_ABORTED_BY_CALLBACK, true);
  }

  void AdoptIncoming(std::vector<std::shared_ptr<Transfer>>& active) {
    std::vector<std::shared_ptr<Transfer>> taken;
    {
      const MutexLock lock(mutex);
      taken.swap(incoming);
    }
    for (auto& transfer : taken) {
      sockets.unfinished[transfer->serial] = CURL_SOCKET_BAD;
      curl_multi_add_handle(multi.get(), transfer->easy.get());
      active.push_back(std::move(transfer));
    }
  }

  void DropCancelled(std::vector<std::shared_ptr<Transfer>>& active) {
    std::erase_if(active, [this](const std::shared_ptr<Transfer>& transfer) {
      if (!transfer->cancel_requested.load()) return false;
      Finish(*transfer, CURLE_ABORTED_BY_CALLBACK, true);
      return true;
    });
  }

  void CollectFinished(std::vector<std::shared_ptr<Transfer>>& active) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      const CURLcode code = message->data.result;
      std::erase_if(active, [&](const std::shared_ptr<Transfer>& transfer) {
        if (transfer.get() != owner) return false;
        Finish(*transfer, code, false);
        return true;
      });
    }
  }

  // Notes when each silence-limited request has gone out whole, and ends those whose answer
  // has not begun within the limit. Returns when the next of the others runs out, if any does.
  std::optional<TimePoint> EndSilent(std::vector<std::shared_ptr<Transfer>>& active) {
    const TimePoint now = Clock::now();
    std::optional<TimePoint> next;
    std::erase_if(active, [&](const std::shared_ptr<Transfer>& transfer) {
      if (!transfer->silence_limit || transfer->response_started) return false;
      if (!transfer->request_sent_at && RequestSent(*transfer)) transfer->request_sent_at = now;
      if (!transfer->request_sent_at) return false;
      const TimePoint end = *transfer->request_sent_at + *transfer->silence_limit;
      if (now < end) {
        next = next ? std::min(*next, end) : end;
        return false;
      }
      const std::string message =
          fmt::format("no response {} after the request was sent", FormatDuration(*transfer->silence_limit));
      std::snprintf(transfer->error_text, sizeof transfer->error_text, "%s", message.c_str());
      Finish(*transfer, CURLE_OPERATION_TIMEDOUT, false);
      return true;
    });
    return next;
  }

  static bool RequestSent(const Transfer& transfer) {
    long header_bytes = 0;
    curl_off_t body_bytes = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_REQUEST_SIZE, &header_bytes);
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_SIZE_UPLOAD_T, &body_bytes);
    return header_bytes > 0 && static_cast<std::uint64_t>(body_bytes) >= transfer.body_size;
  }

  void CloseIdleIfRequested() {
    if (close_idle_requested.exchange(false)) sockets.ShutIdle();
  }

  void Finish(Transfer& transfer, CURLcode code, bool cancelled) {
    curl_multi_remove_handle(multi.get(), transfer.easy.get());
    sockets.unfinished.erase(transfer.serial);
    if (TransportFailed(transfer, code, cancelled)) close_idle_requested.store(true);
    const MutexLock lock(transfer.mutex);
    transfer.code = code;
    transfer.cancelled = cancelled;
    transfer.finished = true;
    transfer.changed.NotifyAll();
  }

  const HttpClientOptions options;
  // Before `multi`: libcurl closes its last sockets through it when the multi handle goes.
  SocketRegistry sockets;
  MultiHandle multi;
  std::atomic<bool> close_idle_requested{false};
  std::atomic<std::uint64_t> next_serial{0};
  Mutex mutex;
  std::vector<std::shared_ptr<Transfer>> incoming QUOREL_GUARDED_BY(mutex);
  JoiningThread worker;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

Result<ClientResponse> HttpClient::Send(const Context& ctx, const ClientRequest& request) const {
  auto phrase = CheckRequest(request);
  if (!phrase) return std::unexpected(phrase.error());
  if (auto ended = ctx.Err()) return Fail(Error::Wrap(*phrase, *ended));
  auto made = MakeTransfer(request, impl_->options, ++impl_->next_serial, impl_->sockets);
  if (!made) return Fail(Error::Wrap(*phrase, made.error()));
  const std::shared_ptr<Transfer> transfer = std::move(*made);
  impl_->Submit(transfer);
  {
    Transfer* raw = transfer.get();
    CURLM* multi = impl_->multi.get();
    auto registration = ctx.OnCancel([raw, multi] {
      raw->cancel_requested.store(true);
      curl_multi_wakeup(multi);
    });
    const MutexLock lock(transfer->mutex);
    while (!transfer->finished) transfer->changed.Wait(transfer->mutex);
  }
  if (transfer->cancelled) return Fail(Error::Wrap(*phrase, ctx.Err().value_or(Error::Cancelled())));
  const bool stopped_at_limit = transfer->code == CURLE_WRITE_ERROR && transfer->response.body_over_limit;
  if (transfer->code == CURLE_OK || stopped_at_limit) return std::move(transfer->response);
  if (transfer->headers_done) {
    transfer->response.body_error = Error(CurlMessage(*transfer));
    return std::move(transfer->response);
  }
  return Fail(Error::Wrap(*phrase, Error(CurlMessage(*transfer))));
}

void HttpClient::CloseIdleConnections() const { impl_->RequestIdleClose(); }

}  // namespace quorel::base
