// The process environment as a plain value. main reads it once, before any thread starts, and
// hands it to whatever needs HOME, the XDG directories, TMPDIR, the display names or the proxy
// variables; nothing below main reads or changes the environment of the process itself, and
// tests pass values of their own instead.
//
// Threading: a value like any other; const members may be called from several threads at once.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::base {

class Environment {
 public:
  Environment() = default;
  // Later entries of a name replace earlier ones.
  Environment(std::initializer_list<std::pair<std::string_view, std::string_view>> variables);

  // A copy of this process's environment, taken now.
  [[nodiscard]] static Environment OfProcess();

  // nullopt when the variable is not set; an empty value is returned as it is.
  [[nodiscard]] std::optional<std::string> Get(std::string_view name) const;
  // The value, or "" when the variable is not set.
  [[nodiscard]] std::string Value(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);
  void Unset(std::string_view name);

  // Every variable as "NAME=value", ordered by name.
  [[nodiscard]] std::vector<std::string> Entries() const;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace quorel::base
