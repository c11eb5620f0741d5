#include "base/core/platform.h"

namespace quorel::base {

std::string_view platformName() { return "darwin"; }

}  // namespace quorel::base
