// What the system reports about a running process, for tests and benchmarks that compare it
// before and after some work. One source per platform (process_stats_linux.cpp,
// process_stats_macos.cpp). Each figure is -1 when it cannot be read.
// Threading: any thread; nothing is shared.
#pragma once

#include <sys/types.h>

namespace quorel::testing {

// Threads of this process.
[[nodiscard]] int ThreadCount();

// Resident memory of process `pid` now, in KiB.
[[nodiscard]] long ResidentKib(pid_t pid);

// The most memory process `pid` has held resident so far, in KiB.
[[nodiscard]] long PeakResidentKib(pid_t pid);

}  // namespace quorel::testing
