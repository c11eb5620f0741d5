#include <string>

#include "base/fs.h"

namespace quorel::base {

Result<std::string> user_config_dir() {
  auto home = home_dir();
  if (!home) return home;
  return *home + "/Library/Application Support";
}

Result<std::string> user_cache_dir() {
  auto home = home_dir();
  if (!home) return home;
  return *home + "/Library/Caches";
}

}  // namespace quorel::base
