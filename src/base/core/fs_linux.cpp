#include <string>

#include "base/core/fs.h"

namespace quorel::base {
namespace {

// $<variable> when set (it must be absolute), else $HOME/<fallback>.
Result<std::string> XdgDir(const Environment& environment, const std::string& variable,
                           const char* fallback) {
  std::string value = environment.Value(variable);
  if (!value.empty()) {
    if (!value.starts_with('/')) return Fail("path in $" + variable + " is relative");
    return value;
  }
  auto home = HomeDir(environment);
  if (!home) return Fail("neither $" + variable + " nor $HOME are defined");
  return *home + "/" + fallback;
}

}  // namespace

Result<std::string> UserConfigDir(const Environment& environment) {
  return XdgDir(environment, "XDG_CONFIG_HOME", ".config");
}

Result<std::string> UserCacheDir(const Environment& environment) {
  return XdgDir(environment, "XDG_CACHE_HOME", ".cache");
}

}  // namespace quorel::base
