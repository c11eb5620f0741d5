/*
 * Listens on a loopback port chosen by the system and passes bytes between each client and the
 * target port, keeping a copy of them. One thread accepts connections and starts a forwarding
 * thread for each; all of them append to a single traffic text under a mutex. They also poll the
 * read end of a stop pipe, which is how the destructor wakes threads that would otherwise block
 * without limit.
 */
#include "support/recording_relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/core/joining_thread.h"
#include "base/core/unique_fd.h"

namespace quorel::testing {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

// The threads hold a plain pointer to this object, so it must outlive them; the destructor joins
// them before state_ is released.
struct RecordingRelay::State {
  std::uint16_t target_port = 0;
  std::uint16_t port = 0;
  base::UniqueFd listener;
  // Readable once the relay is being destroyed: every thread waits on it besides its sockets.
  base::UniqueFd stop_read;
  base::UniqueFd stop_write;
  mutable std::mutex mu;
  std::string traffic;                          // guarded by mu
  std::vector<base::JoiningThread> forwarders;  // the accepting thread's, until it has ended
  base::JoiningThread acceptor;

  void Record(std::string_view bytes) {
    const std::lock_guard lock(mu);
    traffic.append(bytes);
  }

  // Waits for `fd` or the stop pipe; true when `fd` is ready and the relay goes on.
  bool Await(int fd) const {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop_read.Get(), POLLIN, 0}}};
    // A negative result, such as an interrupted wait, is simply tried again; there is no timeout.
    while (::poll(fds.data(), fds.size(), -1) < 0) {
    }
    // Stopping wins when both descriptors are ready.
    return fds[1].revents == 0;
  }

  // Owns both sockets of one connection. Returning for any reason closes the two together, so the
  // end of either side ends the whole connection.
  void Forward(base::UniqueFd client) {
    base::UniqueFd target(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(target_port);
    if (::connect(target.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    std::array<char, 65536> buffer{};
    for (;;) {
      std::array<pollfd, 3> fds{
          {{client.Get(), POLLIN, 0}, {target.Get(), POLLIN, 0}, {stop_read.Get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[2].revents != 0) return;
      // Index 0 is the client and 1 the target, so 1 - from is always the opposite side.
      for (std::size_t from = 0; from < 2; ++from) {
        if (fds[from].revents == 0) continue;
        const int source = fds[from].fd;
        const int sink = fds[1 - from].fd;
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got <= 0) return;
        // Recorded before it is sent on, so once a peer has received some bytes, Traffic() already
        // contains them.
        Record(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        // send may take only a part: if 60 of 100 bytes go out, the next round sends the remaining
        // 40 from offset 60.
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t wrote = ::send(sink, buffer.data() + sent, static_cast<std::size_t>(got - sent), 0);
          if (wrote <= 0) return;
          sent += wrote;
        }
      }
    }
  }

  void Accept() {
    while (Await(listener.Get())) {
      base::UniqueFd client(::accept(listener.Get(), nullptr, nullptr));
      // A client can vanish between poll and accept; the relay then waits for the next one.
      if (client.Get() < 0) continue;
      forwarders.emplace_back([this, client = std::move(client)]() mutable { Forward(std::move(client)); });
    }
  }
};

RecordingRelay::RecordingRelay(std::uint16_t target_port) : state_(std::make_unique<State>()) {
  state_->target_port = target_port;
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) throw std::runtime_error("relay: pipe");
  state_->stop_read.Reset(pipe_fds[0]);
  state_->stop_write.Reset(pipe_fds[1]);
  state_->listener.Reset(::socket(AF_INET, SOCK_STREAM, 0));
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one into
  // `address`.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(state_->listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener.Get(), 64) != 0 ||
      ::getsockname(state_->listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("relay: cannot listen on 127.0.0.1");
  }
  state_->port = ntohs(address.sin_port);
  // Started last, when the pipe, the listener and both ports are set, because the thread uses them
  // without a lock.
  state_->acceptor = base::JoiningThread([state = state_.get()] { state->Accept(); });
}

RecordingRelay::~RecordingRelay() {
  // The byte is never read, so the pipe stays readable and this one write wakes every thread.
  static_cast<void>(::write(state_->stop_write.Get(), "x", 1));
  // The acceptor must end first: it adds to `forwarders`, which may be cleared only when no other
  // thread touches it.
  state_->acceptor.Join();
  state_->forwarders.clear();
}

std::string RecordingRelay::Url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string RecordingRelay::Traffic() const {
  const std::lock_guard lock(state_->mu);
  return state_->traffic;
}

}  // namespace quorel::testing
