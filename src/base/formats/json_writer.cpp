#include "base/formats/json_writer.h"

#include <array>

#include "base/core/hex.h"
#include "base/core/utf8.h"

namespace quorel::base {
namespace {

enum class ByteClass : unsigned char { kPlain, kEscaped, kMultibyte };

constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      classes[c] = ByteClass::kEscaped;
    } else if (c >= 0x80) {
      classes[c] = ByteClass::kMultibyte;
    }
  }
  return classes;
}();

// The escape of one ASCII byte of class `escaped`.
std::string_view AsciiEscape(unsigned char c, std::array<char, 6>& scratch) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      scratch = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
      return {scratch.data(), scratch.size()};
  }
}

// The escape of the multi-byte sequence at the start of `text`, or an empty view when the
// sequence stays as it is. `size` receives the sequence's length.
std::string_view MultibyteEscape(std::string_view text, std::size_t& size) {
  const DecodedRune decoded = DecodeRune(text);
  size = decoded.size;
  if (decoded.rune == U'\uFFFD' && decoded.size == 1) return "\\ufffd";
  if (decoded.rune == U'\u2028') return "\\u2028";
  if (decoded.rune == U'\u2029') return "\\u2029";
  return {};
}

// One scan serves both building and measuring, so the two can never disagree.
template <class Sink>
void WriteJsonString(Sink& sink, std::string_view text) {
  sink.Append("\"");
  std::size_t copied = 0;  // text[copied, i) is plain and not yet written
  std::size_t i = 0;
  std::array<char, 6> scratch{};
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const ByteClass byte_class = kByteClass[c];
    if (byte_class == ByteClass::kPlain) {
      ++i;
      continue;
    }
    std::size_t size = 1;
    const std::string_view escape =
        byte_class == ByteClass::kEscaped ? AsciiEscape(c, scratch) : MultibyteEscape(text.substr(i), size);
    if (!escape.empty()) {
      sink.Append(text.substr(copied, i - copied));
      sink.Append(escape);
      copied = i + size;
    }
    i += size;
  }
  sink.Append(text.substr(copied));
  sink.Append("\"");
}

struct AppendSink {
  std::string& out;
  void Append(std::string_view part) { out.append(part); }
};

struct SizeSink {
  std::size_t size = 0;
  void Append(std::string_view part) { size += part.size(); }
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  AppendSink sink{out};
  WriteJsonString(sink, text);
}

std::size_t JsonStringSize(std::string_view text) {
  SizeSink sink;
  WriteJsonString(sink, text);
  return sink.size;
}

JsonObjectWriter::JsonObjectWriter(std::string& out, JsonLayout layout) : out_(out), layout_(layout) {
  out_.push_back('{');
}

void JsonObjectWriter::AddString(std::string_view key, std::string_view text) {
  AppendJsonString(AddValue(key), text);
}

void JsonObjectWriter::AddInt(std::string_view key, std::int64_t number) {
  AddValue(key).append(std::to_string(number));
}

void JsonObjectWriter::AddBool(std::string_view key, bool value) {
  AddValue(key).append(value ? "true" : "false");
}

std::string& JsonObjectWriter::AddValue(std::string_view key) {
  if (!empty_) out_.push_back(',');
  if (layout_ == JsonLayout::kIndented) out_.append("\n  ");
  empty_ = false;
  AppendJsonString(out_, key);
  out_.append(layout_ == JsonLayout::kIndented ? ": " : ":");
  return out_;
}

void JsonObjectWriter::Close() {
  if (layout_ == JsonLayout::kIndented && !empty_) out_.push_back('\n');
  out_.push_back('}');
}

}  // namespace quorel::base
