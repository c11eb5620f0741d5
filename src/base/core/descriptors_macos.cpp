#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/core/descriptors.h"

namespace quorel::base {
namespace {

bool set_cloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

// Takes `fd` when close-on-exec could be set on it; closes it (keeping errno) otherwise.
UniqueFd cloexec_or_close(int fd) {
  UniqueFd owned(fd);
  if (!owned.valid() || set_cloexec(fd)) return owned;
  const int saved_errno = errno;
  owned.reset();
  errno = saved_errno;
  return owned;
}

}  // namespace

UniqueFd open_socket(int domain, int type) { return cloexec_or_close(::socket(domain, type, 0)); }

UniqueFd accept_connection(int listener) { return cloexec_or_close(::accept(listener, nullptr, nullptr)); }

bool make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  if (set_cloexec(fds[0]) && set_cloexec(fds[1])) return true;
  const int saved_errno = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  errno = saved_errno;
  return false;
}

// The socket option, which every macOS release has, does what the per-call flag does on Linux.
ssize_t send_without_sigpipe(int socket, const void* data, std::size_t size) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
  return ::send(socket, data, size, 0);
}

}  // namespace quorel::base
