/*
 * Talks to a loopback port over a blocking socket and gathers what arrives in received_. ReadUntil
 * is the one place that reads the socket; ReadAnswer and ClosedWithin build on it and on closed_,
 * which it sets when the stream ends. Only ReadAnswer removes bytes from received_, so what
 * follows one answer is kept for the next call.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>

#include "base/core/descriptors.h"

namespace quorel::testing {

using namespace std::chrono_literals;

RawConnection::RawConnection(std::uint16_t port) : fd_(base::OpenSocket(AF_INET, SOCK_STREAM)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection does not throw; it shows only in Connected().
  connected_ = ::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

void RawConnection::Send(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = base::SendWithoutSigpipe(fd_.Get(), bytes.data(), bytes.size());
    // Gives up quietly when the peer no longer accepts data, so a test can go on to read what the
    // server answered.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string RawConnection::ReadUntil(std::string_view marker, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (received_.find(marker) == std::string::npos && !closed_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd entry{fd_.Get(), POLLIN, 0};
    // Anything but 1 is a timeout or a poll error; both end the wait without marking the
    // connection closed.
    if (::poll(&entry, 1, static_cast<int>(left.count())) != 1) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd_.Get(), chunk, sizeof(chunk), 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
  }
  return received_;
}

std::string RawConnection::ReadAnswer(std::chrono::milliseconds limit) {
  ReadUntil("\r\n\r\n", limit);
  const auto end = received_.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  std::size_t length = 0;
  // The leading CRLF ties the match to the start of a header line, and `at < end` ignores matches
  // in the body. Without the header the length stays 0.
  for (std::string_view name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    const auto at = received_.find(name);
    if (at != std::string::npos && at < end)
      length = std::strtoul(received_.c_str() + at + name.size(), nullptr, 10);
  }
  // For "HTTP/1.1 200 OK", "Content-Length: 2" and the body "ok", `end` is 34 and the total is 34
  // + 4 + 2 = 40 bytes.
  const std::size_t total = end + 4 + length;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (received_.size() < total && !closed_ && std::chrono::steady_clock::now() < deadline) {
    // This marker is not expected in an answer, so the call gathers bytes for 100 ms or until the
    // peer closes, and then the size is checked again. The explicit length 7 is needed because the
    // text starts with a NUL.
    ReadUntil(std::string_view("\0never\0", 7), 100ms);
  }
  if (received_.size() < total) return {};
  std::string answer = received_.substr(0, total);
  received_.erase(0, total);
  return answer;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds limit) {
  ReadUntil(std::string_view("\0never\0", 7), limit);
  return closed_;
}

}  // namespace quorel::testing
