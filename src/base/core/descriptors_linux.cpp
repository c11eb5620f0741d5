#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/core/descriptors.h"

namespace quorel::base {

UniqueFd OpenSocket(int domain, int type) { return UniqueFd(::socket(domain, type | SOCK_CLOEXEC, 0)); }

UniqueFd AcceptConnection(int listener) {
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

ssize_t SendWithoutSigpipe(int socket, const void* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}

}  // namespace quorel::base
