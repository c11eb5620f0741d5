#include "base/core/await_readable.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/core/descriptors.h"
#include "base/core/os_error.h"
#include "base/core/unique_fd.h"

namespace quorel::base {
namespace {

Error PollError(int code) { return Error("poll: " + ErrnoText(code)); }

}  // namespace

Result<Readiness> AwaitReadable(const Context& ctx, int fd, TimePoint deadline) {
  if (ctx.Done()) return Readiness::kCancelled;
  int wake[2];
  if (!MakePipe(wake)) return Fail(PollError(errno));
  const UniqueFd wake_read(wake[0]);
  const UniqueFd wake_write(wake[1]);
  auto registration = ctx.OnCancel([fd = wake_write.Get()] {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  });
  for (;;) {
    pollfd fds[2] = {{wake_read.Get(), POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, PollTimeoutMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(PollError(errno));
    if (fds[0].revents != 0 || ctx.Done()) return Readiness::kCancelled;
    if (fds[1].revents != 0) return Readiness::kReadable;
    if (Clock::now() >= deadline) return Readiness::kTimedOut;
  }
}

int PollTimeoutMs(std::optional<TimePoint> deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - Clock::now();
  if (left <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 24 * 60 * 60 * 1000));
}

}  // namespace quorel::base
