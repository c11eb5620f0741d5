#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/core/descriptors.h"

namespace quorel::base {
namespace {

bool SetCloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

// Takes `fd` when close-on-exec could be set on it; closes it (keeping errno) otherwise.
UniqueFd CloexecOrClose(int fd) {
  UniqueFd owned(fd);
  if (!owned.Valid() || SetCloexec(fd)) return owned;
  const int saved_errno = errno;
  owned.Reset();
  errno = saved_errno;
  return owned;
}

}  // namespace

UniqueFd OpenSocket(int domain, int type) { return CloexecOrClose(::socket(domain, type, 0)); }

UniqueFd AcceptConnection(int listener) { return CloexecOrClose(::accept(listener, nullptr, nullptr)); }

bool MakePipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  if (SetCloexec(fds[0]) && SetCloexec(fds[1])) return true;
  const int saved_errno = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  errno = saved_errno;
  return false;
}

// The socket option, which every macOS release has, does what the per-call flag does on Linux.
ssize_t SendWithoutSigpipe(int socket, const void* data, std::size_t size) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
  return ::send(socket, data, size, 0);
}

}  // namespace quorel::base
