#include "fakes/raw_http_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "base/core/ascii.h"
#include "base/core/descriptors.h"
#include "base/core/joining_thread.h"

namespace quorel::testing {
namespace {

// A request is read with this patience at most; a test client always sends at once.
constexpr int kReadPatienceMs = 5000;

bool WaitReadable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) == 1;
}

// The Content-Length of a request whose headers are complete in `request`, or 0.
std::size_t ContentLength(std::string_view headers) {
  constexpr std::string_view kField = "\r\ncontent-length:";
  const std::string lower = base::AsciiLower(headers);
  const auto at = lower.find(kField);
  if (at == std::string::npos) return 0;
  std::string_view rest = std::string_view(lower).substr(at + kField.size());
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  std::size_t length = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), length);
  return length;
}

}  // namespace

RawHttpResponder::RawHttpResponder(std::string reply) : reply_(std::move(reply)) {
  listener_ = base::OpenSocket(AF_INET, SOCK_STREAM);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (!listener_.Valid() || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_.Get(), 16) != 0 ||
      ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("raw responder: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  int pipe_ends[2];
  if (!base::MakePipe(pipe_ends)) throw std::runtime_error("raw responder: pipe failed");
  wake_read_.Reset(pipe_ends[0]);
  wake_write_.Reset(pipe_ends[1]);
  thread_ = base::JoiningThread([this](base::StopToken stop) { Serve(stop); });
}

RawHttpResponder::~RawHttpResponder() {
  thread_.RequestStop();
  const char byte = 0;
  (void)::write(wake_write_.Get(), &byte, 1);
  thread_.Join();
}

std::string RawHttpResponder::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawHttpResponder::Serve(const base::StopToken& stop) {
  while (!stop.StopRequested()) {
    pollfd entries[2] = {{listener_.Get(), POLLIN, 0}, {wake_read_.Get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) <= 0 || (entries[1].revents & POLLIN) != 0) continue;
    base::UniqueFd connection = base::AcceptConnection(listener_.Get());
    if (!connection.Valid()) continue;
    // Counted before the answer goes out, so a client that has its answer is already counted.
    ++answered_;
    Answer(connection.Get());
  }
}

void RawHttpResponder::Answer(int connection) const {
  std::string request;
  std::size_t wanted = std::string::npos;
  char chunk[4096];
  while (request.size() < wanted && WaitReadable(connection, kReadPatienceMs)) {
    const ssize_t n = ::read(connection, chunk, sizeof(chunk));
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
    if (const auto end = request.find("\r\n\r\n"); wanted == std::string::npos && end != std::string::npos) {
      wanted = end + 4 + ContentLength(std::string_view(request).substr(0, end + 2));
    }
  }
  std::string_view rest = reply_;
  while (!rest.empty()) {
    const ssize_t n = base::SendWithoutSigpipe(connection, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quorel::testing
