/*
 * Detaches the caller from the machine's network and brings up the loopback interface of the new
 * namespace, which starts down.
 */
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/core/unique_fd.h"
#include "support/private_network.h"

namespace quorel::testing {

std::string EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  // Opened after unshare because a socket stays in the namespace it was created in: an earlier one
  // would act on the old lo.
  const base::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(socket.Get(), SIOCGIFFLAGS, &request) != 0)
    return std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  // Starts from the flags just read, so that only IFF_UP changes.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(socket.Get(), SIOCSIFFLAGS, &request) != 0)
    return std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
  return {};
}

}  // namespace quorel::testing
