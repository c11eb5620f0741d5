#include "base/core/os_error.h"

#include <system_error>

#include "base/formats/text_forms.h"

namespace quorel::base {

std::string errno_text(int code) {
  // generic_category() is thread-safe, unlike strerror().
  std::string text = std::error_code(code, std::generic_category()).message();
  if (!text.empty()) text[0] = ascii_lower(text[0]);
  return text;
}

Error path_error(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errno_text(code);
  return Error(std::move(text));
}

}  // namespace quorel::base
