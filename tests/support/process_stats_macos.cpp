#include <libproc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "support/process_stats.h"

namespace quorel::testing {
namespace {

bool TaskInfoOf(pid_t pid, proc_taskinfo& info) {
  return ::proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &info, sizeof(info)) == static_cast<int>(sizeof(info));
}

}  // namespace

int ThreadCount() {
  proc_taskinfo info{};
  return TaskInfoOf(::getpid(), info) ? info.pti_threadnum : -1;
}

long ResidentKib(pid_t pid) {
  proc_taskinfo info{};
  return TaskInfoOf(pid, info) ? static_cast<long>(info.pti_resident_size / 1024) : -1;
}

// Darwin keeps no resident high-water mark for another process; the peak physical footprint
// is the nearest figure it gives.
long PeakResidentKib(pid_t pid) {
  rusage_info_v4 usage{};
  if (::proc_pid_rusage(pid, RUSAGE_INFO_V4, reinterpret_cast<rusage_info_t*>(&usage)) != 0) return -1;
  return static_cast<long>(usage.ri_lifetime_max_phys_footprint / 1024);
}

}  // namespace quorel::testing
