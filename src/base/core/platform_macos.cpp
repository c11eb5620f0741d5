#include "base/core/platform.h"

namespace quorel::base {

std::string_view PlatformName() { return "darwin"; }

}  // namespace quorel::base
