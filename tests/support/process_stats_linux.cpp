/*
 * Reads each figure from a line of /proc/<pid>/status through one shared parser.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "support/process_stats.h"

namespace quorel::testing {
namespace {

// The number in field `name` ("Threads", "VmRSS") of /proc/<pid>/status; -1 when missing.
long StatusField(pid_t pid, std::string_view name) {
  // If the process is gone the file does not open, the loop ends at once and the result is -1.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon check rejects longer field names that merely begin with `name`. For "VmRSS:
    // 1234 kB" atol skips the blanks and stops before the unit, giving 1234.
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
      return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

}  // namespace

int ThreadCount() { return static_cast<int>(StatusField(::getpid(), "Threads")); }

long ResidentKib(pid_t pid) { return StatusField(pid, "VmRSS"); }

long PeakResidentKib(pid_t pid) { return StatusField(pid, "VmHWM"); }

}  // namespace quorel::testing
