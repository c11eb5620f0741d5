/*
 * Opens real TCP connections over loopback and asks PeerUser which user owns the far end. Listener
 * takes a free port, Connect or curl joins it, and Accept returns the server's socket with both
 * ends as EndOf turned them into text. Those ends, or the client's own view of them, go to
 * PeerUser. Its result is an error, a user id, or success without a user when no such connection
 * is found. The last test checks TcpEndpoint::Parse alone, without sockets.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/core/unique_fd.h"
#include "base/net/peer_user.h"
#include "support/agent_process.h"
#include "support/other_user.h"

namespace quorel::base {
namespace {

// Gives the numeric text and host-order port that PeerUser takes. ss_family picks the layout for
// the cast; whatever is not AF_INET is read as IPv6. INET6_ADDRSTRLEN has room for the longest
// text of either family with its NUL.
TcpEndpoint EndOf(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    return {text.data(), ntohs(v4.sin_port)};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
  return {text.data(), ntohs(v6.sin6_port)};
}

// The two ends of an accepted connection, as a server sees them.
struct Accepted {
  // Owns the server's socket, so the connection stays open at this end while the struct holds it.
  // The two endpoints are plain values and remain usable after the socket is reset.
  UniqueFd fd;
  TcpEndpoint local;
  TcpEndpoint peer;
};

// A listener on 127.0.0.1 at a free port.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays 0 from the zeroed struct, which makes the kernel choose a free one;
    // getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes handshakes into this backlog, so a test can call Connect and then
    // Accept on the same thread without blocking itself.
    EXPECT_EQ(::listen(fd_.Get(), 8), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  [[nodiscard]] std::uint16_t Port() const { return port_; }

  // The next connection, waiting at most 10 s.
  std::optional<Accepted> Accept() const {
    pollfd ready{.fd = fd_.Get(), .events = POLLIN, .revents = 0};
    // poll gives 0 on a timeout and -1 on an error. Both mean no connection, so a client that
    // never arrives fails the test instead of hanging it in accept4.
    if (::poll(&ready, 1, 10'000) != 1) return std::nullopt;
    UniqueFd fd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    sockaddr_storage local{}, peer{};
    socklen_t local_length = sizeof(local), peer_length = sizeof(peer);
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &local_length);
    ::getpeername(fd.Get(), reinterpret_cast<sockaddr*>(&peer), &peer_length);
    return Accepted{std::move(fd), EndOf(local), EndOf(peer)};
  }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A connection from this process to the listener; `family` AF_INET6 connects a dual-stack socket
// to the IPv4-mapped address.
UniqueFd Connect(const Listener& listener, int family) {
  // The caller owns the client's end and must keep it in a variable for as long as the connection
  // should exist.
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int connected = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(listener.Port());
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    connected = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  EXPECT_EQ(connected, 0) << std::strerror(errno);
  return fd;
}

TEST(PeerUserTest, ConnectionsOfThisProcessBelongToItsUser) {
  const Listener listener;
  // Both kinds of socket, because Linux lists the client's end of an IPv4-mapped connection among
  // its IPv6 sockets, while the server sees the peer as plain 127.0.0.1. A lookup in the IPv4
  // table alone would miss it.
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4 socket" : "dual-stack socket");
    const UniqueFd client = Connect(listener, family);
    const auto accepted = listener.Accept();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->peer.address, "127.0.0.1");
    const auto user = PeerUser(accepted->local, accepted->peer);
    ASSERT_TRUE(user) << user.error().Message();
    EXPECT_EQ(*user, ::geteuid());
  }
}

TEST(PeerUserTest, AConnectionOfAnotherUserIsThatUsers) {
  if (const auto why = testing::CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const Listener listener;
  // Nothing answers the request, so curl keeps the connection open while it waits, up to its limit
  // of 20 s. That is longer than the 10 s Accept may take.
  testing::AgentProcess curl(testing::AsOtherUser({"/usr/bin/curl", "-s", "-m", "20",
                                                   "http://127.0.0.1:" + std::to_string(listener.Port())}),
                             {}, testing::SetprivProgram());
  const auto accepted = listener.Accept();
  ASSERT_TRUE(accepted);
  const auto user = PeerUser(accepted->local, accepted->peer);
  ASSERT_TRUE(user) << user.error().Message();
  EXPECT_EQ(*user, testing::kOtherUser);
}

// Accept is not called here: the connection waits in the listener's backlog and no process holds a
// descriptor for the server's end. The lookup must name the listener's user all the same.
TEST(PeerUserTest, AServersEndIsItsListenersUserBeforeItIsAccepted) {
  const Listener listener;
  const UniqueFd client = Connect(listener, AF_INET);
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  ASSERT_EQ(::getsockname(client.Get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  // Looked up from the client's side, as a starting client checks whose site it reached.
  const auto user = PeerUser(EndOf(local), TcpEndpoint{"127.0.0.1", listener.Port()});
  ASSERT_TRUE(user) << user.error().Message();
  EXPECT_EQ(*user, ::geteuid());
}

TEST(PeerUserTest, AConnectionThatIsGoneIsNotFound) {
  const Listener listener;
  // Declared outside the block so that the server's socket outlives the client's, which closes at
  // the block's end.
  std::optional<Accepted> accepted;
  {
    const UniqueFd client = Connect(listener, AF_INET);
    accepted = listener.Accept();
    ASSERT_TRUE(accepted);
  }
  // The client closed first, so its end waits in TIME_WAIT, which has no owner any more.
  accepted->fd.Reset();
  // The second peer, at port 1, never had a connection to this server's end. Both lookups must
  // succeed with an empty optional: a missing connection is an answer, not an error.
  for (const TcpEndpoint& peer : {accepted->peer, TcpEndpoint{"127.0.0.1", 1}}) {
    SCOPED_TRACE(peer.port);
    const auto user = PeerUser(accepted->local, peer);
    ASSERT_TRUE(user) << user.error().Message();
    EXPECT_EQ(*user, std::nullopt);
  }
  EXPECT_FALSE(kUnfoundPeersMayBeConnected) << "the socket table shows every live connection";
}

TEST(TcpEndpointTest, ParsesNumericAddressesAndPorts) {
  struct Case {
    std::string text;
    std::optional<TcpEndpoint> want;
  };
  // The last colon splits off the port, so ::1:8080 is address ::1 and port 8080 without brackets.
  // The port is digits only, with no sign or trailing text, and at most 65535. Host names are
  // refused, as the address must be numeric.
  const std::vector<Case> cases = {
      {"127.0.0.1:48418", TcpEndpoint{"127.0.0.1", 48418}},
      {"::1:8080", TcpEndpoint{"::1", 8080}},
      {"::ffff:127.0.0.1:1", TcpEndpoint{"::ffff:127.0.0.1", 1}},
      {"127.0.0.1:65535", TcpEndpoint{"127.0.0.1", 65535}},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:+1", std::nullopt},
      {"127.0.0.1:1x", std::nullopt},
      {"localhost:80", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = TcpEndpoint::Parse(c.text);
    // Fatal, so that inside the branch below c.want is known to hold a value.
    ASSERT_EQ(parsed.has_value(), c.want.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->address, c.want->address);
      EXPECT_EQ(parsed->port, c.want->port);
    }
  }
}

}  // namespace
}  // namespace quorel::base
