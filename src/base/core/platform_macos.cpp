#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/core/platform.h"

namespace quorel::base {

std::string_view PlatformName() { return "darwin"; }

base::Result<std::string> ReportedExecutablePath() {
  std::uint32_t size = 0;
  // The first call only reports the size the path needs.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return std::string();
  path.resize(std::strlen(path.c_str()));
  return path;
}

}  // namespace quorel::base
