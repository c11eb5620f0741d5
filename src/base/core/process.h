// Runs a tool as a child process: an explicit argument list (never a shell), standard input
// fed from memory, standard output captured or discarded. What RunProcess's tool writes to its
// standard error (unless `capture_stderr` says otherwise) ends its error text when it fails, so
// that the log says why through the logger's escaping, cut and collapsing of repeats; it never
// reaches the process's own standard error (the desktop client's capped log file). Detached
// and background children get /dev/null.
// Cancellation and the time limit kill the child (SIGKILL) and reap it before returning.
//
// The runner never deadlocks on a tool that writes a lot while being fed, and returns as soon
// as the child has exited even when a background grandchild (xclip, wl-copy) still holds a
// copy of the child's standard output: it then takes what is already in the pipe and stops.
//
// Threading: both may be called from several threads at once; they share no state but read
// the process environment the child inherits, which nothing changes once main has started.
// Errors (texts are part of log lines):
//   not in $PATH:   "exec: \"<name>\": executable file not found in $PATH"
//   cannot start:   "fork/exec <path>: <strerror>"
//   non-zero exit:  "exit status N";  killed by a signal: "signal: <name>" (e.g. "signal: killed");
//                   either followed by ": <standard error>" when the tool wrote any, white space
//                   at its ends trimmed, escaped and cut as EscapeForLog does
//   time limit:     "<path> did not finish within <duration>"  (e.g. "... within 10s")
//   cancelled:      Error::Cancelled() (IsCancellation() holds)
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/unique_fd.h"

namespace quorel::base {

struct ProcessSpec {
  std::string path;                 // executable; looked up in the absolute entries of the
                                    // child's PATH (see `env`) when it holds no "/"
  std::vector<std::string> args;    // arguments after argv[0] (argv[0] is `path`)
  std::string stdin_data;           // fed whole, then standard input is closed
  bool capture_stdout = true;       // false: standard output goes to /dev/null
  // false: standard error goes to /dev/null. A tool that leaves a process of its own running
  // (xclip -i, wl-copy) needs it: that process would die of SIGPIPE on a closed pipe.
  bool capture_stderr = true;
  std::optional<Duration> timeout;  // nullopt: no limit
  // Most bytes of standard output to capture. A tool that prints more is killed as soon as the
  // byte past the limit arrives, and the run returns the max_output + 1 bytes read, whatever
  // the kill made of its exit: the extra byte tells the caller that there was more. nullopt: no
  // limit.
  std::optional<std::size_t> max_output;
  // Extra environment entries "NAME=value" that add to the inherited environment; an entry
  // replaces the inherited variable of its name and earlier entries of that name.
  std::vector<std::string> env;
};

// The captured standard output (empty when not captured) of a child that ended with status 0.
[[nodiscard]] Result<std::string> RunProcess(const Context& ctx, const ProcessSpec& command);

// Runs `command` detached in a session of its own, standard streams on /dev/null, not waited for
// (stdin_data, capture_stdout, timeout and max_output do not apply). It is started with
// posix_spawn, never fork, so it is safe in a process with threads. The program is this
// process's child until this process ends; once it has ended, the next StartDetached reaps it.
// Returns once the program has been executed, or the error that kept it from starting.
[[nodiscard]] Status StartDetached(const ProcessSpec& command);

// A child left running in the background, for a tool that reports over time (a watch mode):
// its standard input is at end of file, its standard output a pipe the owner reads through
// Output(), its standard error /dev/null. It runs until it ends by itself or Stop() is called;
// Stop() (and destruction) kill it with SIGKILL and reap it, so it never outlives its owner.
// A child that ended by itself shows as end of file on Output() and is reaped by Stop().
//
// Ownership and threading: one owner thread; movable, not copyable.
class BackgroundProcess {
 public:
  // Starts `command` (stdin_data, capture_stdout, timeout and max_output do not apply). Errors
  // as for RunProcess: not found, cannot start.
  [[nodiscard]] static Result<BackgroundProcess> Start(const ProcessSpec& command);

  BackgroundProcess() = default;
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess() { Stop(); }

  // The read end of the child's standard output, non-blocking; -1 once stopped.
  [[nodiscard]] int Output() const noexcept { return output_.Get(); }
  [[nodiscard]] bool Running() const noexcept { return pid_ > 0; }
  // Kills and reaps the child and closes the pipe. Idempotent.
  void Stop() noexcept;

 private:
  BackgroundProcess(pid_t pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}
  pid_t pid_ = -1;
  UniqueFd output_;
};

}  // namespace quorel::base
