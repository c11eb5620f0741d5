#include "support/fake_environment.h"

namespace quorel::testing {

agent::Environment fakeEnvironment(EnvironmentVariables variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace quorel::testing
