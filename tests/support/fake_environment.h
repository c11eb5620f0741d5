// An agent::Environment over a fixed table, so that tests of the configuration never call
// setenv. Thread-safe: the table is never changed once made.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "agent/config.h"

namespace quorel::testing {

using EnvironmentVariables = std::map<std::string, std::string, std::less<>>;

// Answers exactly the variables of `variables`; every other name is unset.
[[nodiscard]] agent::Environment fakeEnvironment(EnvironmentVariables variables);

}  // namespace quorel::testing
