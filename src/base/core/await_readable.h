// Waits until a descriptor has something to read, a deadline passes or a context ends, whichever
// comes first; the end of the context wakes the wait at once. For threads that watch one
// long-lived descriptor (a display connection, a child's output) and must still stop promptly.
//
// Threading: may be called from any thread; calls share no state.
#pragma once

#include <optional>

#include "base/core/context.h"
#include "base/core/error.h"

namespace quorel::base {

enum class Readiness { kReadable, kTimedOut, kCancelled };

// kReadable also when the descriptor reports an error or a hang-up: a read then tells which.
// kCancelled wins when ctx has ended, also if the descriptor is readable. Fails only when the
// wait itself cannot be made ("poll: <reason>").
[[nodiscard]] Result<Readiness> AwaitReadable(const Context& ctx, int fd, TimePoint deadline);

// The timeout argument of poll() for `deadline`: -1 without one, else the milliseconds left,
// rounded up so that a wait never ends just before the deadline, and at most one day.
[[nodiscard]] int PollTimeoutMs(std::optional<TimePoint> deadline);

}  // namespace quorel::base
