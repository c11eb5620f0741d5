// Numbers and booleans as the program's flags and its configuration form read them. Pure and thread-safe;
// independent of the process's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/core/error.h"

namespace quorel::base {

// The error texts.
inline constexpr std::string_view kParseErrorText = "parse error";
inline constexpr std::string_view kRangeErrorText = "value out of range";

// A 64-bit integer literal: optional sign; prefixes 0x/0X, 0o/0O, 0b/0B and a bare
// leading 0 (octal); underscores only between digits or after a prefix. Errors: "parse error",
// "value out of range".
[[nodiscard]] Result<std::int64_t> ParseIntLiteral(std::string_view text);

// A boolean: 1 t T TRUE true True / 0 f F FALSE false False. Error: "parse error".
[[nodiscard]] Result<bool> ParseBoolLiteral(std::string_view text);

// A 64-bit decimal integer: an optional sign, then decimal digits only, within range.
[[nodiscard]] std::optional<std::int64_t> ParseDecimalInt(std::string_view text);

// A double: decimal or hexadecimal ("0x1p-2") notation with an optional
// sign, underscores only between digits, "inf", "infinity" and "nan" in any letter case; no
// surrounding spaces. A value too large for a double is an error; one too small becomes zero.
[[nodiscard]] std::optional<double> ParseFloat64(std::string_view text);

}  // namespace quorel::base
