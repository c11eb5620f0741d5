#include "base/core/platform.h"

namespace quorel::base {

std::string_view platformName() { return "linux"; }

}  // namespace quorel::base
