#include <string>

#include "base/core/fs.h"

namespace quorel::base {

Result<std::string> UserConfigDir(const Environment& environment) {
  return XdgDir(environment, "XDG_CONFIG_HOME", ".config");
}

Result<std::string> UserCacheDir(const Environment& environment) {
  return XdgDir(environment, "XDG_CACHE_HOME", ".cache");
}

}  // namespace quorel::base
