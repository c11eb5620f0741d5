/*
 * Covers the macOS side of running a child, with kqueue for exit watching and a per-descriptor
 * switch against SIGPIPE. The exit watch has two outcomes that look alike to a poller: a queue
 * holding one exit event, or, for a child already gone, the read end of a pipe without a writer.
 * The signal table has its own wording, so log texts can differ from those on Linux.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>

#include "base/core/descriptors.h"
#include "base/core/process_os.h"

namespace quorel::base::process_os {

// The caller owns the returned descriptor, whichever of the two kinds it is, and should only poll
// and close it.
int WatchExit(pid_t pid) {
  const int queue = ::kqueue();
  if (queue < 0) return -1;
  struct kevent change;
  // EV_ONESHOT drops the filter once its event has been fetched; until then the pending event
  // keeps the queue readable.
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(queue, &change, 1, nullptr, 0, nullptr) == 0) return queue;
  ::close(queue);
  // ESRCH means that there is no such process left to watch; any other error is a real failure.
  if (errno != ESRCH) return -1;
  // Already gone: a pipe whose writer is closed reads as ready at once.
  int fds[2];
  if (!MakePipe(fds)) return -1;
  ::close(fds[1]);
  return fds[0];
}

// The setting stays on the descriptor after the call, so no signal mask has to be changed and
// restored around the write.
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t size) {
  ::fcntl(fd, F_SETNOSIGPIPE, 1);
  return ::write(fd, data, size);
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
      return "trace/BPT trap";
    case SIGABRT:
      return "abort trap";
    case SIGEMT:
      return "EMT trap";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGBUS:
      return "bus error";
    case SIGSEGV:
      return "segmentation fault";
    case SIGSYS:
      return "bad system call";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGURG:
      return "urgent I/O condition";
    case SIGSTOP:
      return "suspended (signal)";
    case SIGTSTP:
      return "suspended";
    case SIGCONT:
      return "continued";
    case SIGCHLD:
      return "child exited";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGIO:
      return "I/O possible";
    case SIGXCPU:
      return "cputime limit exceeded";
    case SIGXFSZ:
      return "filesize limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window size changes";
    case SIGINFO:
      return "information request";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGUSR2:
      return "user defined signal 2";
    default:
      return {};
  }
}

// With this flag the child gets only the descriptors that the spawn's file actions set up,
// standard streams included; all others are closed at exec.
short ExtraSpawnFlags() { return POSIX_SPAWN_CLOEXEC_DEFAULT; }

}  // namespace quorel::base::process_os
