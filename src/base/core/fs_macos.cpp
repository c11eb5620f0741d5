#include <string>

#include "base/core/fs.h"

namespace quorel::base {

Result<std::string> user_config_dir(const Environment& environment) {
  auto home = home_dir(environment);
  if (!home) return home;
  return *home + "/Library/Application Support";
}

Result<std::string> user_cache_dir(const Environment& environment) {
  auto home = home_dir(environment);
  if (!home) return home;
  return *home + "/Library/Caches";
}

}  // namespace quorel::base
