#include <cstdlib>
#include <string>

#include "base/fs.h"

namespace quorel::base {
namespace {

// $<variable> when set (it must be absolute), else $HOME/<fallback>.
Result<std::string> xdg_dir(const std::string& variable, const char* fallback) {
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') {
    if (*value != '/') return fail("path in $" + variable + " is relative");
    return std::string(value);
  }
  auto home = home_dir();
  if (!home) return fail("neither $" + variable + " nor $HOME are defined");
  return *home + "/" + fallback;
}

}  // namespace

Result<std::string> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::string> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace quorel::base
