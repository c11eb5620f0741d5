#include "base/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/await_readable.h"
#include "base/core/descriptors.h"
#include "base/core/mutex.h"
#include "base/core/no_destructor.h"
#include "base/core/os_error.h"
#include "base/core/process_os.h"
#include "base/core/quote.h"
#include "base/core/time.h"
#include "base/core/unique_fd.h"

extern "C" char** environ;

namespace quorel::base {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Output that outgrows its first chunk jumps to this capacity: pages never written cost
// nothing, while each regrowth would copy into freshly faulted memory.
constexpr std::size_t kLargeOutputCapacity = 16 * 1024 * 1024;
// Smaller outputs give back their spare capacity; the copy is cheap at this size.
constexpr std::size_t kShrinkBelow = 1024 * 1024;
constexpr char kDevNull[] = "/dev/null";
// The start of a tool's standard error that is kept for its error text; the rest is read and
// dropped.
constexpr std::size_t kKeptErrorBytes = 4096;

Error StartError(std::string_view path, int code) { return PathError("fork/exec", path, code); }

// What a failed tool said on its standard error, as it ends the error: ": " and the text without
// the white space at its ends, escaped and cut as a peer's text in a log line; nothing when it
// said nothing.
std::string ToolSaid(std::string_view errors) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = errors.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::string_view said = errors.substr(first, errors.find_last_not_of(kBlanks) + 1 - first);
  return ": " + EscapeForLog(said);
}

Error ExitError(int status, std::string_view errors) {
  if (WIFEXITED(status)) {
    return Error("exit status " + std::to_string(WEXITSTATUS(status)) + ToolSaid(errors),
                 Error::Kind::kExited);
  }
  const int number = WTERMSIG(status);
  const std::string_view name = process_os::SignalText(number);
  std::string text = "signal: ";
  text += name.empty() ? "signal " + std::to_string(number) : std::string(name);
  if (WCOREDUMP(status)) text += " (core dumped)";
  return Error(std::move(text) + ToolSaid(errors));
}

bool IsExecutableFile(const std::string& candidate) {
  struct stat info {};
  return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string_view VariableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with `extra` ("NAME=value") over it: an entry replaces the inherited
// entries of its name and the earlier entries of `extra` with that name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  const auto named_in = [](auto first, auto last, std::string_view name) {
    return std::any_of(first, last, [&](const std::string& e) { return VariableName(e) == name; });
  };
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!named_in(extra.begin(), extra.end(), VariableName(*entry))) result.emplace_back(*entry);
  }
  for (auto entry = extra.begin(); entry != extra.end(); ++entry) {
    if (!named_in(entry + 1, extra.end(), VariableName(*entry))) result.push_back(*entry);
  }
  return result;
}

// A name without "/" is looked up in the PATH of the child's environment `env`. Relative
// entries of PATH (including empty ones, which mean ".") are skipped so that the current
// directory never decides what runs.
Result<std::string> FindExecutable(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  constexpr std::string_view kPathEntry = "PATH=";
  const auto path =
      std::ranges::find_if(env, [&](const std::string& e) { return e.starts_with(kPathEntry); });
  std::string_view dirs = path != env.end() ? std::string_view(*path).substr(kPathEntry.size()) : "";
  while (!name.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (dir.starts_with('/')) {
      std::string candidate = std::string(dir) + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Fail("exec: " + QuoteText(name) + ": executable file not found in $PATH");
}

// argv or envp for exec: pointers into `strings`, which must outlive the result.
std::vector<char*> CStringArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything exec needs, prepared before any process is created.
struct ExecImage {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecImage(std::string resolved, const ProcessSpec& command, std::vector<std::string> environment)
      : path(std::move(resolved)), args{command.path}, env(std::move(environment)) {
    args.insert(args.end(), command.args.begin(), command.args.end());
    argv = CStringArray(args);
    envp = CStringArray(env);
  }
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;
};

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  Reap(pid);
}

bool SetNonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The pipe ends the parent keeps; each is -1 when unused.
struct Child {
  pid_t pid = -1;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from `in` or /dev/null, standard output to `out` or /dev/null, standard
  // error to `err` or /dev/null; the child starts with no blocked and no ignored signals, and in
  // a session of its own when `new_session` says so.
  void Configure(int in, int out, int err, bool new_session = false) {
    if (in >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kDevNull, O_RDONLY, 0);
    }
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, kDevNull, O_WRONLY, 0);
    }
    if (err >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, kDevNull, O_WRONLY, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    const int session = new_session ? POSIX_SPAWN_SETSID : 0;
    posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                              session | process_os::ExtraSpawnFlags()));
  }

  // 0 or an errno value.
  int Spawn(pid_t& pid, ExecImage& image) {
    return ::posix_spawn(&pid, image.path.c_str(), &actions_, &attributes_, image.argv.data(),
                         image.envp.data());
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Standard error goes to a pipe only for a child that is supervised to its end and leaves no
// process behind: one left in the background would die of SIGPIPE writing to it once nobody
// reads.
Result<Child> SpawnChild(ExecImage& image, bool capture_stdout, bool capture_stderr) {
  int in[2];
  if (!MakePipe(in)) return Fail(StartError(image.path, errno));
  UniqueFd in_read(in[0]);
  Child child;
  child.stdin_write.Reset(in[1]);
  UniqueFd out_write;
  if (capture_stdout) {
    int out[2];
    if (!MakePipe(out)) return Fail(StartError(image.path, errno));
    child.stdout_read.Reset(out[0]);
    out_write.Reset(out[1]);
  }
  UniqueFd err_write;
  if (capture_stderr) {
    int err[2];
    if (!MakePipe(err)) return Fail(StartError(image.path, errno));
    child.stderr_read.Reset(err[0]);
    err_write.Reset(err[1]);
  }
  SpawnSetup setup;
  setup.Configure(in_read.Get(), out_write.Get(), err_write.Get());
  if (const int code = setup.Spawn(child.pid, image); code != 0) return Fail(StartError(image.path, code));
  return child;
}

// Feeds standard input, collects standard output and the start of standard error, and watches
// for the child's exit, the context's end, the time limit and the output limit, all from one
// poll() loop.
class Supervision {
 public:
  Supervision(Child& child, std::string_view input, std::optional<std::size_t> max_output, int exit_fd,
              int wake_fd)
      : child_(child),
        input_(input),
        max_output_(max_output),
        // One byte past the limit is all it takes to know that the output is too long.
        capture_limit_(max_output && *max_output < SIZE_MAX ? *max_output + 1 : SIZE_MAX),
        exit_fd_(exit_fd),
        wake_fd_(wake_fd) {}

  enum class Ending { kExited, kCancelled, kTimedOut, kOverLimit, kFailed };

  // Returns how the loop ended; on `failed` the errno value is in Failure().
  Ending Run(std::optional<TimePoint> deadline) {
    if (input_.empty()) child_.stdin_write.Reset();
    for (;;) {
      pollfd fds[5];
      const nfds_t count = Fill(fds);
      const int ready = ::poll(fds, count, PollTimeoutMs(deadline));
      if (ready < 0 && errno != EINTR) return FailWith(errno);
      if (ready < 0) continue;
      if (fds[0].revents != 0) return Ending::kCancelled;
      if (deadline && Clock::now() >= *deadline) return Ending::kTimedOut;
      for (nfds_t i = 2; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == child_.stdin_write.Get()) Feed();
        if (fds[i].fd == child_.stdout_read.Get()) ReadAvailable(capture_limit_ - output_.size());
        if (fds[i].fd == child_.stderr_read.Get()) ReadErrors();
      }
      if (OverLimit()) return Ending::kOverLimit;
      if (fds[1].revents != 0) {
        TakeLeftovers();
        return OverLimit() ? Ending::kOverLimit : Ending::kExited;
      }
    }
  }

  [[nodiscard]] std::string TakeOutput() {
    if (output_.size() < kShrinkBelow) output_.shrink_to_fit();
    return std::move(output_);
  }
  [[nodiscard]] int Failure() const { return failure_; }
  // The first kKeptErrorBytes the child wrote to its standard error.
  [[nodiscard]] const std::string& Errors() const { return errors_; }

 private:
  nfds_t Fill(pollfd* fds) const {
    nfds_t count = 0;
    fds[count++] = {wake_fd_, POLLIN, 0};
    fds[count++] = {exit_fd_, POLLIN, 0};
    if (child_.stdin_write.Valid()) fds[count++] = {child_.stdin_write.Get(), POLLOUT, 0};
    if (child_.stdout_read.Valid()) fds[count++] = {child_.stdout_read.Get(), POLLIN, 0};
    if (child_.stderr_read.Valid()) fds[count++] = {child_.stderr_read.Get(), POLLIN, 0};
    return count;
  }

  [[nodiscard]] bool OverLimit() const { return max_output_ && output_.size() > *max_output_; }

  Ending FailWith(int code) {
    failure_ = code;
    return Ending::kFailed;
  }

  void Feed() {
    const ssize_t written =
        process_os::WriteWithoutSigpipe(child_.stdin_write.Get(), input_.data(), input_.size());
    if (written > 0) input_.remove_prefix(static_cast<std::size_t>(written));
    // A child that closed its input early (EPIPE) simply did not want the rest.
    const bool finished = input_.empty() || (written < 0 && errno != EAGAIN && errno != EINTR);
    if (finished) child_.stdin_write.Reset();
  }

  // Reads at most `limit` bytes, in chunks of at least kReadChunk, until the pipe is empty.
  // The buffer never grows beyond what the capture limit lets in.
  void ReadAvailable(std::size_t limit) {
    while (limit > 0) {
      if (output_.capacity() - output_.size() < kReadChunk) {
        const std::size_t grown =
            output_.empty() ? kReadChunk : std::max(output_.capacity() * 2, kLargeOutputCapacity);
        output_.reserve(std::min(grown, capture_limit_));
      }
      const std::size_t old_size = output_.size();
      const std::size_t room = std::min(output_.capacity() - old_size, limit);
      ssize_t got = 0;
      int read_errno = 0;
      output_.resize_and_overwrite(old_size + room, [&](char* data, std::size_t) noexcept {
        got = ::read(child_.stdout_read.Get(), data + old_size, room);
        read_errno = errno;
        return old_size + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
      });
      if (got < 0 && read_errno == EINTR) continue;
      if (got == 0 || (got < 0 && read_errno != EAGAIN)) child_.stdout_read.Reset();
      if (got <= 0) return;
      limit -= static_cast<std::size_t>(got);
    }
  }

  // Keeps the start of standard error and drops the rest, so that a chatty tool never blocks.
  void ReadErrors() {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(child_.stderr_read.Get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0 || errno != EAGAIN) child_.stderr_read.Reset();
        return;
      }
      const std::size_t room = kKeptErrorBytes - std::min(errors_.size(), kKeptErrorBytes);
      errors_.append(chunk, std::min(room, static_cast<std::size_t>(got)));
    }
  }

  // After the child's exit a background process may still hold the pipes open: take only
  // what is in them now, never wait for end of file.
  void TakeLeftovers() {
    if (child_.stderr_read.Valid()) ReadErrors();
    if (!child_.stdout_read.Valid()) return;
    int pending = 0;
    if (::ioctl(child_.stdout_read.Get(), FIONREAD, &pending) == 0 && pending > 0) {
      ReadAvailable(std::min(static_cast<std::size_t>(pending), capture_limit_ - output_.size()));
    }
  }

  Child& child_;
  std::string_view input_;
  const std::optional<std::size_t> max_output_;
  const std::size_t capture_limit_;
  const int exit_fd_;
  const int wake_fd_;
  std::string output_;
  std::string errors_;
  int failure_ = 0;
};

Error TimedOutError(const ProcessSpec& command) {
  return Error(command.path + " did not finish within " + FormatDuration(*command.timeout));
}

Result<std::string> Supervise(const Context& ctx, const ProcessSpec& command, Child& child, int wake_read,
                              int wake_write) {
  const UniqueFd exit_watch(process_os::WatchExit(child.pid));
  if (!exit_watch.Valid()) {
    const int code = errno;
    KillAndReap(child.pid);
    return Fail(PathError("wait", command.path, code));
  }
  if (!SetNonblocking(child.stdin_write.Get()) ||
      (child.stdout_read.Valid() && !SetNonblocking(child.stdout_read.Get())) ||
      (child.stderr_read.Valid() && !SetNonblocking(child.stderr_read.Get()))) {
    const int code = errno;
    KillAndReap(child.pid);
    return Fail(PathError("fcntl", command.path, code));
  }
  Supervision supervision(child, command.stdin_data, command.max_output, exit_watch.Get(), wake_read);
  Supervision::Ending ending;
  {
    auto registration = ctx.OnCancel([wake_write] {
      const char byte = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
    });
    std::optional<TimePoint> deadline;
    if (command.timeout) deadline = Clock::now() + *command.timeout;
    ending = supervision.Run(deadline);
  }
  switch (ending) {
    case Supervision::Ending::kExited:
      break;
    case Supervision::Ending::kCancelled:
      KillAndReap(child.pid);
      return Fail(Error::Cancelled());
    case Supervision::Ending::kTimedOut:
      KillAndReap(child.pid);
      return Fail(TimedOutError(command));
    case Supervision::Ending::kOverLimit:
      KillAndReap(child.pid);
      return supervision.TakeOutput();
    case Supervision::Ending::kFailed:
      KillAndReap(child.pid);
      return Fail(PathError("poll", command.path, supervision.Failure()));
  }
  const int status = Reap(child.pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(ExitError(status, supervision.Errors()));
  return supervision.TakeOutput();
}

// Children started detached, until they are reaped: each detached start reaps the ones that
// have ended since, so none lingers as a zombie for longer than until the next start.
class DetachedChildren {
 public:
  void Add(pid_t pid) {
    const MutexLock lock(mu_);
    pids_.push_back(pid);
  }
  void ReapEnded() {
    const MutexLock lock(mu_);
    std::erase_if(pids_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  }

 private:
  Mutex mu_;
  std::vector<pid_t> pids_ QUOREL_GUARDED_BY(mu_);
};

DetachedChildren& Detached() {
  static NoDestructor<DetachedChildren> children;
  return *children;
}

}  // namespace

Result<std::string> RunProcess(const Context& ctx, const ProcessSpec& command) {
  if (ctx.Done()) return Fail(Error::Cancelled());
  std::vector<std::string> env = ChildEnvironment(command.env);
  auto resolved = FindExecutable(command.path, env);
  if (!resolved) return Fail(resolved.error());
  ExecImage image(std::move(*resolved), command, std::move(env));
  int wake[2];
  if (!MakePipe(wake)) return Fail(StartError(image.path, errno));
  const UniqueFd wake_read(wake[0]);
  const UniqueFd wake_write(wake[1]);
  auto child = SpawnChild(image, command.capture_stdout, command.capture_stderr);
  if (!child) return Fail(child.error());
  return Supervise(ctx, command, *child, wake_read.Get(), wake_write.Get());
}

Result<BackgroundProcess> BackgroundProcess::Start(const ProcessSpec& command) {
  std::vector<std::string> env = ChildEnvironment(command.env);
  auto resolved = FindExecutable(command.path, env);
  if (!resolved) return Fail(resolved.error());
  ExecImage image(std::move(*resolved), command, std::move(env));
  auto child = SpawnChild(image, /*capture_stdout=*/true, /*capture_stderr=*/false);
  if (!child) return Fail(child.error());
  child->stdin_write.Reset();
  if (!SetNonblocking(child->stdout_read.Get())) {
    const int code = errno;
    KillAndReap(child->pid);
    return Fail(PathError("fcntl", command.path, code));
  }
  return BackgroundProcess(child->pid, std::move(child->stdout_read));
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
  }
  return *this;
}

void BackgroundProcess::Stop() noexcept {
  if (pid_ > 0) KillAndReap(std::exchange(pid_, -1));
  output_.Reset();
}

Status StartDetached(const ProcessSpec& command) {
  Detached().ReapEnded();
  std::vector<std::string> env = ChildEnvironment(command.env);
  auto resolved = FindExecutable(command.path, env);
  if (!resolved) return Fail(resolved.error());
  ExecImage image(std::move(*resolved), command, std::move(env));
  // posix_spawn, never fork: this process runs threads (and, on macOS, AppKit), and a forked
  // copy of it may only make async-signal-safe calls.
  SpawnSetup setup;
  setup.Configure(-1, -1, -1, /*new_session=*/true);
  pid_t pid = -1;
  if (const int code = setup.Spawn(pid, image); code != 0) return Fail(StartError(image.path, code));
  Detached().Add(pid);
  return {};
}

}  // namespace quorel::base
