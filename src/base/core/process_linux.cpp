/*
 * Covers the Linux side of running a child: a descriptor that signals its exit, a pipe write that
 * masks SIGPIPE in the calling thread, and a table from signal numbers to log words. The functions
 * do not call one another and keep no state between calls, so no order is needed among them.
 * Failures come back as -1 with errno, or as an empty text.
 */
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/core/process_os.h"

namespace quorel::base::process_os {

// Must run before the child is reaped, since after that its pid may belong to another process. A
// child that has exited but is not reaped can still be opened. The caller owns the descriptor.
int WatchExit(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t size) {
  // Pipes have no MSG_NOSIGNAL: block SIGPIPE for this thread during the write and swallow the
  // one the write raised, leaving any that was already pending alone.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // Sampled before the write, because afterwards an older SIGPIPE could not be told from the one
  // this write raises.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  const ssize_t written = ::write(fd, data, size);
  const int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE && !was_pending) {
    // A zero timeout makes sigtimedwait return at once if nothing is pending; only an interrupted
    // call is repeated.
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  // Comes after the signal is taken: unblocking earlier would deliver it, and its default action
  // ends the process.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return written;
}

std::string_view SignalText(int number) {
  switch (number) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGSTKFLT:
      return "stack fault";
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGURG:
      return "urgent I/O condition";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window changed";
    case SIGIO:
      return "I/O possible";
    case SIGPWR:
      return "power failure";
    case SIGSYS:
      return "bad system call";
    // Real-time signals, for example, end here.
    default:
      return {};
  }
}

// Zero adds no flag when combined with others.
short ExtraSpawnFlags() { return 0; }

}  // namespace quorel::base::process_os
