// Pieces shared by the HTTP client and server: header lists, case-insensitive header lookup,
// the check of a header name, and the standard reason phrases, spelled as users and peers see
// them ("Not Found", "Request Entity Too Large", "I'm a teapot"). Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::base {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name`, matched without regard to ASCII case.
[[nodiscard]] std::optional<std::string_view> FindHeader(const HeaderList& headers, std::string_view name);

// Whether `name` may stand as a header name: not empty, visible ASCII only, no ":". A name
// failing it is one that could break or forge the header line.
[[nodiscard]] bool ValidHeaderName(std::string_view name) noexcept;

// The phrase for `code`, or the empty text for a code without one.
[[nodiscard]] std::string_view StatusText(int code) noexcept;

}  // namespace quorel::base
