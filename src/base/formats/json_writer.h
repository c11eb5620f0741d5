// JSON output as the sync wire and the settings file need it: strings escaped like Go's
// encoding/json with HTML escaping, and objects written member by member, compact or with
// one member per line.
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
void append_json_string(std::string& out, std::string_view text);

// The number of bytes append_json_string would append, without building them.
[[nodiscard]] std::size_t json_string_size(std::string_view text);

enum class JsonLayout {
  compact,   // {"a":1,"b":2}
  indented,  // "{\n  \"a\": 1,\n  \"b\": 2\n}" (nested values stay compact)
};

// Writes one object into `out`: the opening brace at construction, members in call order,
// the closing brace at close(). The caller calls close() exactly once.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out, JsonLayout layout = JsonLayout::compact);

  void add_string(std::string_view key, std::string_view text);
  void add_int(std::string_view key, std::int64_t number);
  void add_bool(std::string_view key, bool value);
  // Writes the key; the caller then appends exactly one JSON value to the returned string.
  [[nodiscard]] std::string& add_value(std::string_view key);
  void close();

 private:
  std::string& out_;
  JsonLayout layout_;
  bool empty_ = true;
};

}  // namespace quorel::base
