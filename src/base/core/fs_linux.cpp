#include <string>

#include "base/core/fs.h"

namespace quorel::base {
namespace {

// $<variable> when set (it must be absolute), else $HOME/<fallback>.
Result<std::string> xdg_dir(const Environment& environment, const std::string& variable,
                            const char* fallback) {
  std::string value = environment.value(variable);
  if (!value.empty()) {
    if (!value.starts_with('/')) return fail("path in $" + variable + " is relative");
    return value;
  }
  auto home = home_dir(environment);
  if (!home) return fail("neither $" + variable + " nor $HOME are defined");
  return *home + "/" + fallback;
}

}  // namespace

Result<std::string> user_config_dir(const Environment& environment) {
  return xdg_dir(environment, "XDG_CONFIG_HOME", ".config");
}

Result<std::string> user_cache_dir(const Environment& environment) {
  return xdg_dir(environment, "XDG_CACHE_HOME", ".cache");
}

}  // namespace quorel::base
