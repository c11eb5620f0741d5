#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "support/process_stats.h"

namespace quorel::testing {
namespace {

// The number in field `name` ("Threads", "VmRSS") of /proc/<pid>/status; -1 when missing.
long status_field(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
      return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

}  // namespace

int thread_count() { return static_cast<int>(status_field(::getpid(), "Threads")); }

long resident_kib(pid_t pid) { return status_field(pid, "VmRSS"); }

long peak_resident_kib(pid_t pid) { return status_field(pid, "VmHWM"); }

}  // namespace quorel::testing
