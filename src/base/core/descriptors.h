// Descriptors that are close-on-exec from the start, and socket sends that cannot raise SIGPIPE,
// done the way each system allows; one source per platform (descriptors_linux.cpp,
// descriptors_macos.cpp). Where the system has no atomic form (macOS), the flag is set right
// after the descriptor is made; tool runs there spawn with POSIX_SPAWN_CLOEXEC_DEFAULT, so that
// short window cannot leak into them.
// Threading: every function may be called from any thread; they share no state.
// Errors: as the system calls give them, with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "base/core/unique_fd.h"

namespace quorel::base {

// socket(domain, type, 0), close-on-exec. Invalid with errno set on failure.
[[nodiscard]] UniqueFd OpenSocket(int domain, int type);

// accept() on `listener`, close-on-exec; the peer's address is not asked for. Invalid with
// errno set on failure.
[[nodiscard]] UniqueFd AcceptConnection(int listener);

// A pipe whose two ends are close-on-exec: fds[0] reads, fds[1] writes; the caller owns both.
// False with errno set (and nothing open) on failure.
[[nodiscard]] bool MakePipe(int fds[2]);

// send() on a connected socket, except that a peer that has gone away gives EPIPE without
// raising SIGPIPE in this process.
ssize_t SendWithoutSigpipe(int socket, const void* data, std::size_t size);

}  // namespace quorel::base
