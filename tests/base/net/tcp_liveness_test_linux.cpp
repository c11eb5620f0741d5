/*
 * Checks the settings that find a dead TCP connection: the detection time they add up to, the
 * options ApplyTcpLiveness leaves on a real socket, and its error when an option cannot be set.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "base/core/unique_fd.h"
#include "base/net/tcp_liveness.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

int IntOption(int fd, int level, int option) {
  // No test expects -1, so a failed read cannot pass for a right value.
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, option, &value, &size), 0);
  return value;
}

TEST(TcpLiveness, DefaultsFindADeadConnectionInFourteenSeconds) {
  EXPECT_EQ(DetectionTime(TcpLiveness{}), 14s);
}

TEST(TcpLiveness, SetsKeepaliveAndTheGiveUpTimeOnTheSocket) {
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket.Valid());
  ASSERT_TRUE(ApplyTcpLiveness(socket.Get(), {.idle = 2500ms, .interval = 1s, .probes = 4}));
  EXPECT_EQ(IntOption(socket.Get(), SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(socket.Get(), IPPROTO_TCP, TCP_KEEPIDLE), 3);  // rounded up
  EXPECT_EQ(IntOption(socket.Get(), IPPROTO_TCP, TCP_KEEPINTVL), 1);
  EXPECT_EQ(IntOption(socket.Get(), IPPROTO_TCP, TCP_KEEPCNT), 4);
  // In milliseconds: 2500 idle plus 4 probes of 1000 each. The idle time goes in unrounded, unlike
  // in TCP_KEEPIDLE, which takes whole seconds.
  EXPECT_EQ(IntOption(socket.Get(), IPPROTO_TCP, TCP_USER_TIMEOUT), 6500);
}

TEST(TcpLiveness, FailureNamesTheOption) {
  // Relies on standard input not being a socket; the very first option then fails.
  const UniqueFd not_a_socket(::dup(0));
  const auto applied = ApplyTcpLiveness(not_a_socket.Get(), {});
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Message().starts_with("setsockopt SO_KEEPALIVE: "))
      << applied.error().Message();
}

}  // namespace
}  // namespace quorel::base
