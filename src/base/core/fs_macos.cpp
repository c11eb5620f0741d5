#include <string>

#include "base/core/fs.h"

namespace quorel::base {

Result<std::string> UserConfigDir(const Environment& environment) {
  auto home = HomeDir(environment);
  if (!home) return home;
  return *home + "/Library/Application Support";
}

Result<std::string> UserCacheDir(const Environment& environment) {
  auto home = HomeDir(environment);
  if (!home) return home;
  return *home + "/Library/Caches";
}

}  // namespace quorel::base
