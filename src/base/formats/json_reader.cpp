#include "base/formats/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <exception>
#include <vector>

#include "base/formats/base64.h"
#include "base/formats/text_forms.h"

namespace quorel::base {
namespace {

namespace json = boost::json;

std::string_view view(json::string_view text) { return {text.data(), text.size()}; }

std::string_view kind_name(const JsonField& field) {
  switch (field.kind) {
    case JsonKind::boolean:
      return "bool";
    case JsonKind::int64:
      return "int64";
    case JsonKind::duration:
      return "duration";
    case JsonKind::string:
      return "string";
    case JsonKind::base64:
      return "base64 bytes";
    case JsonKind::object:
      return field.nested->name;
  }
  return {};
}

const JsonField* find_field(const JsonRecordType& type, std::string_view name) {
  for (const JsonField& field : type.fields) {
    if (field.key == name) return &field;
  }
  for (const JsonField& field : type.fields) {
    if (json_key_folds_to(name, field.key)) return &field;
  }
  return nullptr;
}

// Below this size a string that was given room for the whole document is copied into a buffer
// of its own size; a larger one keeps its room, whose pages it never touched.
constexpr std::size_t kShrinkBelow = 1024 * 1024;

void give_back_room(std::string& value) {
  if (value.size() < kShrinkBelow) value.shrink_to_fit();
}

// Strings are taken as Go takes them: each byte that is not valid UTF-8 becomes U+FFFD. Valid
// text, the usual case, is left where it is.
void repair(std::string& text) {
  if (!is_valid_utf8(text)) text = to_valid_utf8(text);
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

  [[nodiscard]] const std::optional<Error>& error() const { return error_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (skip_depth_ > 0 || slot_ == Slot::skipped) return ++skip_depth_, true;
    if (slot_ == Slot::document) {
      frames_.push_back({&root_type_, root_, {}});
      return true;
    }
    if (field_->kind != JsonKind::object) return type_error("object", ec);
    void* nested = field_->nested->emplace(member());
    frames_.push_back({field_->nested, nested, field_path()});
    return true;
  }

  bool on_object_end(std::size_t, json::error_code&) {
    if (skip_depth_ > 0) return --skip_depth_, true;
    frames_.pop_back();
    return true;
  }

  bool on_array_begin(json::error_code& ec) {
    if (skip_depth_ > 0 || slot_ == Slot::skipped) return ++skip_depth_, true;
    return type_error("array", ec);
  }

  bool on_array_end(std::size_t, json::error_code&) { return --skip_depth_, true; }

  bool on_key_part(json::string_view part, std::size_t size, json::error_code&) {
    if (skip_depth_ > 0) return true;
    if (size == part.size()) key_.clear();
    key_.append(view(part));
    return true;
  }

  bool on_key(json::string_view last, std::size_t size, json::error_code&) {
    if (skip_depth_ > 0) return true;
    std::string_view name = view(last);
    if (size != last.size()) name = key_.append(view(last));
    field_ = find_field(*frames_.back().type, name);
    slot_ = field_ != nullptr ? Slot::field : Slot::skipped;
    return true;
  }

  bool on_string_part(json::string_view part, std::size_t size, json::error_code& ec) {
    if (ignoring()) return true;
    if (slot_ == Slot::document || !takes_string()) return type_error("string", ec);
    const bool first = size == part.size();
    if (field_->kind == JsonKind::base64) {
      if (first) bytes_.emplace(document_size_);
      bytes_->feed(view(part));
    } else {
      // Decoded straight into the member: the document and the value are all that is held.
      std::string& text = *static_cast<std::string*>(member());
      if (first) {
        text.clear();
        text.reserve(document_size_);
      }
      text.append(view(part));
    }
    return true;
  }

  bool on_string(json::string_view last, std::size_t size, json::error_code& ec) {
    if (ignoring()) return true;
    if (slot_ == Slot::document || !takes_string()) return type_error("string", ec);
    const bool whole = size == last.size();
    if (field_->kind == JsonKind::string) {
      std::string& text = *static_cast<std::string*>(member());
      if (whole) {
        text.assign(view(last));
      } else {
        text.append(view(last));
        give_back_room(text);
      }
      repair(text);
      return true;
    }
    if (whole) bytes_.emplace(last.size());
    bytes_->feed(view(last));
    Result<std::string> decoded = std::move(*bytes_).finish();
    bytes_.reset();
    if (!decoded) return fail(Error("json: field " + field_path() + ": " + decoded.error().message()), ec);
    if (!whole) give_back_room(*decoded);
    *static_cast<Bytes*>(member()) = Bytes(std::move(*decoded));
    return true;
  }

  bool on_number_part(json::string_view part, json::error_code&) {
    if (!ignoring()) number_.append(view(part));
    return true;
  }

  bool on_int64(std::int64_t, json::string_view last, json::error_code& ec) { return on_number(last, ec); }
  bool on_uint64(std::uint64_t, json::string_view last, json::error_code& ec) { return on_number(last, ec); }
  bool on_double(double, json::string_view last, json::error_code& ec) { return on_number(last, ec); }

  bool on_bool(bool value, json::error_code& ec) {
    if (ignoring()) return true;
    if (slot_ == Slot::document || field_->kind != JsonKind::boolean) return type_error("bool", ec);
    *static_cast<bool*>(member()) = value;
    return true;
  }

  bool on_null(json::error_code&) {
    if (ignoring() || slot_ == Slot::document) return true;
    if (field_->kind == JsonKind::object) field_->nested->reset(member());
    if (field_->kind == JsonKind::base64) *static_cast<Bytes*>(member()) = Bytes();
    return true;
  }

 private:
  enum class Slot {
    document,  // the next value is the whole document
    field,     // the next value goes to field_
    skipped,   // the next value belongs to no field
  };
  struct Frame {
    const JsonRecordType* type;
    void* record;
    std::string path;  // dotted keys from the document to this record
  };

  [[nodiscard]] bool ignoring() const { return skip_depth_ > 0 || slot_ == Slot::skipped; }
  [[nodiscard]] bool takes_string() const {
    return field_->kind == JsonKind::string || field_->kind == JsonKind::base64;
  }
  [[nodiscard]] void* member() const { return field_->member(frames_.back().record); }
  [[nodiscard]] std::string field_path() const {
    const std::string& parent = frames_.back().path;
    return parent.empty() ? std::string(field_->key) : parent + "." + std::string(field_->key);
  }

  // Integers are read from the literal, like strconv.ParseInt: no fraction, no exponent.
  bool on_number(json::string_view last, json::error_code& ec) {
    if (ignoring()) return true;
    std::string literal = std::move(number_);
    number_.clear();
    literal.append(view(last));
    const bool integer_field =
        slot_ == Slot::field && (field_->kind == JsonKind::int64 || field_->kind == JsonKind::duration);
    if (!integer_field) return type_error("number", ec);
    std::int64_t value = 0;
    const char* end = literal.data() + literal.size();
    const auto [stop, status] = std::from_chars(literal.data(), end, value);
    if (status != std::errc() || stop != end) return type_error("number " + escape_for_log(literal), ec);
    if (field_->kind == JsonKind::duration) {
      *static_cast<Duration*>(member()) = Duration(value);
    } else {
      *static_cast<std::int64_t*>(member()) = value;
    }
    return true;
  }

  bool type_error(const std::string& json_type, json::error_code& ec) {
    if (slot_ == Slot::document) {
      return fail(Error("json: cannot unmarshal " + json_type + " into value of type " +
                        std::string(root_type_.name)),
                  ec);
    }
    return fail(Error("json: cannot unmarshal " + json_type + " into field " + field_path() + " of type " +
                      std::string(kind_name(*field_))),
                ec);
  }

  bool fail(Error error, json::error_code& ec) {
    error_ = std::move(error);
    ec = json::error::exception;
    return false;
  }

  const JsonRecordType& root_type_;
  void* root_;
  std::vector<Frame> frames_;
  Slot slot_ = Slot::document;
  const JsonField* field_ = nullptr;
  std::size_t skip_depth_ = 0;  // open objects and arrays inside a skipped value
  const std::size_t document_size_;
  std::string key_;
  std::string number_;
  std::optional<Base64Decoder> bytes_;
  std::optional<Error> error_;
};

std::string syntax_message(const json::error_code& ec, std::size_t offset) {
  if (ec == json::error::incomplete) return "json: unexpected end of JSON input";
  return "json: " + ec.message() + " at byte " + std::to_string(offset);
}

}  // namespace

bool json_key_folds_to(std::string_view name, std::string_view key) {
  static constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  static constexpr std::string_view kLongS = "\xC5\xBF";
  std::size_t at = 0;
  for (const char key_char : key) {
    const char lower = ascii_lower(key_char);
    const std::string_view rest = name.substr(std::min(at, name.size()));
    if (lower == 'k' && rest.starts_with(kKelvinSign)) {
      at += kKelvinSign.size();
    } else if (lower == 's' && rest.starts_with(kLongS)) {
      at += kLongS.size();
    } else if (!rest.empty() && ascii_lower(rest.front()) == lower) {
      ++at;
    } else {
      return false;
    }
  }
  return at == name.size();
}

Status read_json_record(std::string_view text, const JsonRecordType& type, void* record) {
  json::parse_options options;
  options.max_depth = 32;
  // Invalid UTF-8 is repaired per string rather than rejected, as Go's decoder does.
  options.allow_invalid_utf8 = true;
  try {
    json::basic_parser<RecordHandler> parser(options, type, record, text.size());
    json::error_code ec;
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (const auto& error = parser.handler().error()) return fail(*error);
    if (ec) return fail(syntax_message(ec, consumed));
    if (consumed != text.size()) {
      return fail("json: invalid character after top-level value at byte " + std::to_string(consumed));
    }
    return {};
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
}

}  // namespace quorel::base
