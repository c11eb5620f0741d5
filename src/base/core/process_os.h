// What the process runner needs from the operating system beyond plain POSIX; one source per
// platform (process_linux.cpp, process_macos.cpp). Internal to the base layer.
// Threading: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace quorel::base::process_os {

// A descriptor that poll() reports readable once child `pid` has exited (it is not reaped).
// -1 with errno set on failure.
int WatchExit(pid_t pid);

// write(), except that a reader that has gone away gives EPIPE without raising SIGPIPE in
// this process.
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t size);

// The lower-case name of signal `number` ("killed", "segmentation fault"); empty when unknown.
std::string_view SignalText(int number);

// posix_spawn flags this platform adds to every spawn.
short ExtraSpawnFlags();

}  // namespace quorel::base::process_os
