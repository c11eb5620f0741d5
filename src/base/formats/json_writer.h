// JSON output as the sync wire and the settings file need it: strings with the HTML-safe
// escapes of < > & U+2028 U+2029 and invalid UTF-8 as U+FFFD, and objects written member by member, compact
// or with one member per line.
//
// Threading: the functions are pure; a JsonObjectWriter belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorel::base {

// Appends `text` as a quoted JSON string. Escaped: '"' and '\\'; \b \f \n \r \t; other bytes
// below 0x20 as \u00XX; '<', '>', '&' as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028
// and \u2029; every byte that is not part of valid UTF-8 as \ufffd. The rest as it is.
void AppendJsonString(std::string& out, std::string_view text);

// The number of bytes AppendJsonString would append, without building them.
[[nodiscard]] std::size_t JsonStringSize(std::string_view text);

enum class JsonLayout {
  kCompact,   // {"a":1,"b":2}
  kIndented,  // "{\n  \"a\": 1,\n  \"b\": 2\n}" (nested values stay compact)
};

// Writes one object into `out`: the opening brace at construction, members in call order,
// the closing brace at Close(). The caller calls Close() exactly once.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out, JsonLayout layout = JsonLayout::kCompact);

  void AddString(std::string_view key, std::string_view text);
  void AddInt(std::string_view key, std::int64_t number);
  void AddBool(std::string_view key, bool value);
  // Writes the key; the caller then appends exactly one JSON value to the returned string.
  [[nodiscard]] std::string& AddValue(std::string_view key);
  void Close();

 private:
  std::string& out_;
  JsonLayout layout_;
  bool empty_ = true;
};

}  // namespace quorel::base
