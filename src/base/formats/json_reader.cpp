#include "base/formats/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <exception>
#include <vector>

#include "base/core/ascii.h"
#include "base/core/quote.h"
#include "base/core/utf8.h"
#include "base/formats/base64.h"

namespace quorel::base {
namespace {

namespace json = boost::json;

std::string_view View(json::string_view text) { return {text.data(), text.size()}; }

std::string_view KindName(const JsonField& field) {
  switch (field.kind) {
    case JsonKind::kBoolean:
      return "bool";
    case JsonKind::kInt64:
      return "int64";
    case JsonKind::kDuration:
      return "duration";
    case JsonKind::kString:
    case JsonKind::kParsed:
      return "string";
    case JsonKind::kBase64:
      return "base64 bytes";
    case JsonKind::kObject:
      return field.nested->name;
  }
  return {};
}

const JsonField* FindField(const JsonRecordType& type, std::string_view name) {
  for (const JsonField& field : type.fields) {
    if (field.key == name) return &field;
  }
  for (const JsonField& field : type.fields) {
    if (JsonKeyFoldsTo(name, field.key)) return &field;
  }
  return nullptr;
}

// Below this size a string that was given room for the whole document is copied into a buffer
// of its own size; a larger one keeps its room, whose pages it never touched.
constexpr std::size_t kShrinkBelow = 1024 * 1024;

void GiveBackRoom(std::string& value) {
  if (value.size() < kShrinkBelow) value.shrink_to_fit();
}

// Strings are taken leniently: each byte that is not valid UTF-8 becomes U+FFFD. Valid
// text, the usual case, is left where it is.
void Repair(std::string& text) {
  if (!IsValidUtf8(text)) text = ToValidUtf8(text);
}

// Turns parser events into member assignments. After the first error it stops the parse.
class RecordHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // `document_size` bounds every string of the document; a string that arrives in parts (it
  // holds escapes) is given that much room at once so that it never moves while it grows.
  RecordHandler(const JsonRecordType& type, void* record, std::size_t document_size)
      : root_type_(type), root_(record), document_size_(document_size) {}

  [[nodiscard]] const std::optional<Error>& GetError() const { return error_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (skip_depth_ > 0 || slot_ == Slot::kSkipped) return ++skip_depth_, true;
    if (slot_ == Slot::kDocument) {
      frames_.push_back({&root_type_, root_, {}});
      return true;
    }
    if (field_->kind != JsonKind::kObject) return TypeError("object", ec);
    void* nested = field_->nested->emplace(MemberAddress());
    frames_.push_back({field_->nested, nested, FieldPath()});
    return true;
  }

  bool on_object_end(std::size_t, json::error_code&) {
    if (skip_depth_ > 0) return --skip_depth_, true;
    frames_.pop_back();
    return true;
  }

  bool on_array_begin(json::error_code& ec) {
    if (skip_depth_ > 0 || slot_ == Slot::kSkipped) return ++skip_depth_, true;
    return TypeError("array", ec);
  }

  bool on_array_end(std::size_t, json::error_code&) { return --skip_depth_, true; }

  bool on_key_part(json::string_view part, std::size_t size, json::error_code&) {
    if (skip_depth_ > 0) return true;
    if (size == part.size()) key_.clear();
    key_.append(View(part));
    return true;
  }

  bool on_key(json::string_view last, std::size_t size, json::error_code&) {
    if (skip_depth_ > 0) return true;
    std::string_view name = View(last);
    if (size != last.size()) name = key_.append(View(last));
    field_ = FindField(*frames_.back().type, name);
    slot_ = field_ != nullptr ? Slot::kField : Slot::kSkipped;
    return true;
  }

  bool on_string_part(json::string_view part, std::size_t size, json::error_code& ec) {
    if (Ignoring()) return true;
    if (slot_ == Slot::kDocument || !TakesString()) return TypeError("string", ec);
    const bool first = size == part.size();
    if (field_->kind == JsonKind::kBase64) {
      if (first) bytes_.emplace(document_size_);
      bytes_->Feed(View(part));
    } else if (field_->kind == JsonKind::kParsed) {
      if (first) text_.clear();
      text_.append(View(part));
    } else {
      // Decoded straight into the member: the document and the value are all that is held.
      std::string& text = *static_cast<std::string*>(MemberAddress());
      if (first) {
        text.clear();
        text.reserve(document_size_);
      }
      text.append(View(part));
    }
    return true;
  }

  bool on_string(json::string_view last, std::size_t size, json::error_code& ec) {
    if (Ignoring()) return true;
    if (slot_ == Slot::kDocument || !TakesString()) return TypeError("string", ec);
    const bool whole = size == last.size();
    if (field_->kind == JsonKind::kString) {
      std::string& text = *static_cast<std::string*>(MemberAddress());
      if (whole) {
        text.assign(View(last));
      } else {
        text.append(View(last));
        GiveBackRoom(text);
      }
      Repair(text);
      return true;
    }
    if (field_->kind == JsonKind::kParsed) {
      if (whole) text_.clear();
      text_.append(View(last));
      Repair(text_);
      if (auto parsed = field_->parse(text_, MemberAddress()); !parsed) {
        return Fail(Error("json: field " + FieldPath() + ": " + parsed.error().Message()), ec);
      }
      return true;
    }
    if (whole) bytes_.emplace(last.size());
    bytes_->Feed(View(last));
    Result<std::string> decoded = std::move(*bytes_).Finish();
    bytes_.reset();
    if (!decoded) return Fail(Error("json: field " + FieldPath() + ": " + decoded.error().Message()), ec);
    if (!whole) GiveBackRoom(*decoded);
    *static_cast<Bytes*>(MemberAddress()) = Bytes(std::move(*decoded));
    return true;
  }

  bool on_number_part(json::string_view part, json::error_code&) {
    if (!Ignoring()) number_.append(View(part));
    return true;
  }

  bool on_int64(std::int64_t, json::string_view last, json::error_code& ec) { return on_number(last, ec); }
  bool on_uint64(std::uint64_t, json::string_view last, json::error_code& ec) { return on_number(last, ec); }
  bool on_double(double, json::string_view last, json::error_code& ec) { return on_number(last, ec); }

  bool on_bool(bool value, json::error_code& ec) {
    if (Ignoring()) return true;
    if (slot_ == Slot::kDocument || field_->kind != JsonKind::kBoolean) return TypeError("bool", ec);
    *static_cast<bool*>(MemberAddress()) = value;
    return true;
  }

  bool on_null(json::error_code&) {
    if (Ignoring() || slot_ == Slot::kDocument) return true;
    if (field_->kind == JsonKind::kObject) field_->nested->reset(MemberAddress());
    if (field_->kind == JsonKind::kBase64) *static_cast<Bytes*>(MemberAddress()) = Bytes();
    return true;
  }

 private:
  enum class Slot {
    kDocument,  // the next value is the whole document
    kField,     // the next value goes to field_
    kSkipped,   // the next value belongs to no field
  };
  struct Frame {
    const JsonRecordType* type;
    void* record;
    std::string path;  // dotted keys from the document to this record
  };

  [[nodiscard]] bool Ignoring() const { return skip_depth_ > 0 || slot_ == Slot::kSkipped; }
  [[nodiscard]] bool TakesString() const {
    return field_->kind == JsonKind::kString || field_->kind == JsonKind::kBase64 ||
           field_->kind == JsonKind::kParsed;
  }
  [[nodiscard]] void* MemberAddress() const { return field_->member(frames_.back().record); }
  [[nodiscard]] std::string FieldPath() const {
    const std::string& parent = frames_.back().path;
    return parent.empty() ? std::string(field_->key) : parent + "." + std::string(field_->key);
  }

  // Integers are read from the literal: no fraction, no exponent.
  bool on_number(json::string_view last, json::error_code& ec) {
    if (Ignoring()) return true;
    std::string literal = std::move(number_);
    number_.clear();
    literal.append(View(last));
    const bool integer_field =
        slot_ == Slot::kField && (field_->kind == JsonKind::kInt64 || field_->kind == JsonKind::kDuration);
    if (!integer_field) return TypeError("number", ec);
    std::int64_t value = 0;
    const char* end = literal.data() + literal.size();
    const auto [stop, status] = std::from_chars(literal.data(), end, value);
    if (status != std::errc() || stop != end) return TypeError("number " + EscapeForLog(literal), ec);
    if (field_->kind == JsonKind::kDuration) {
      *static_cast<Duration*>(MemberAddress()) = Duration(value);
    } else {
      *static_cast<std::int64_t*>(MemberAddress()) = value;
    }
    return true;
  }

  bool TypeError(const std::string& json_type, json::error_code& ec) {
    if (slot_ == Slot::kDocument) {
      return Fail(Error("json: cannot unmarshal " + json_type + " into value of type " +
                        std::string(root_type_.name)),
                  ec);
    }
    return Fail(Error("json: cannot unmarshal " + json_type + " into field " + FieldPath() + " of type " +
                      std::string(KindName(*field_))),
                ec);
  }

  bool Fail(Error error, json::error_code& ec) {
    error_ = std::move(error);
    ec = json::error::exception;
    return false;
  }

  const JsonRecordType& root_type_;
  void* root_;
  std::vector<Frame> frames_;
  Slot slot_ = Slot::kDocument;
  const JsonField* field_ = nullptr;
  std::size_t skip_depth_ = 0;  // open objects and arrays inside a skipped value
  const std::size_t document_size_;
  std::string key_;
  std::string text_;  // a string in parts, for a parsed member
  std::string number_;
  std::optional<Base64Decoder> bytes_;
  std::optional<Error> error_;
};

std::string SyntaxMessage(const json::error_code& ec, std::size_t offset) {
  if (ec == json::error::incomplete) return "json: unexpected end of JSON input";
  return "json: " + ec.message() + " at byte " + std::to_string(offset);
}

}  // namespace

bool JsonKeyFoldsTo(std::string_view name, std::string_view key) {
  static constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  static constexpr std::string_view kLongS = "\xC5\xBF";
  std::size_t at = 0;
  for (const char key_char : key) {
    const char lower = AsciiLower(key_char);
    const std::string_view rest = name.substr(std::min(at, name.size()));
    if (lower == 'k' && rest.starts_with(kKelvinSign)) {
      at += kKelvinSign.size();
    } else if (lower == 's' && rest.starts_with(kLongS)) {
      at += kLongS.size();
    } else if (!rest.empty() && AsciiLower(rest.front()) == lower) {
      ++at;
    } else {
      return false;
    }
  }
  return at == name.size();
}

Status ReadJsonRecord(std::string_view text, const JsonRecordType& type, void* record) {
  json::parse_options options;
  options.max_depth = 32;
  // Invalid UTF-8 is repaired per string rather than rejected, as peers expect.
  options.allow_invalid_utf8 = true;
  try {
    json::basic_parser<RecordHandler> parser(options, type, record, text.size());
    json::error_code ec;
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (const auto& error = parser.handler().GetError()) return Fail(*error);
    if (ec) return Fail(SyntaxMessage(ec, consumed));
    if (consumed != text.size()) {
      return Fail("json: invalid character after top-level value at byte " + std::to_string(consumed));
    }
    return {};
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

}  // namespace quorel::base
