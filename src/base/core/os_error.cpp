#include "base/core/os_error.h"

#include <cerrno>
#include <system_error>

#include "base/core/ascii.h"

namespace quorel::base {

std::string ErrnoText(int code) {
  // generic_category() is thread-safe, unlike strerror().
  std::string text = std::error_code(code, std::generic_category()).message();
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

Error PathError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(code);
  return Error(std::move(text), code == EPERM ? Error::Kind::kNotPermitted : Error::Kind::kFailure);
}

}  // namespace quorel::base
