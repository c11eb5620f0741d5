// Texts of operating-system errors in the words users of the agent know, so that log
// lines read the same as the rest of the system's: "no such file or directory", and for a
// failed operation on a path "open /x/y: no such file or directory".
// Threading: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"

namespace quorel::base {

// The description of errno value `code`, starting with a lower-case letter.
[[nodiscard]] std::string ErrnoText(int code);

// "<op> <path>: <ErrnoText(code)>"; of kind kNotPermitted for EPERM.
[[nodiscard]] Error PathError(std::string_view op, std::string_view path, int code);

}  // namespace quorel::base
