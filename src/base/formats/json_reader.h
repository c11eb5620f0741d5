// Reads one JSON document into a plain record, with the rules the sync wire and the settings
// file rely on:
// - the text is exactly one JSON value (white space around it allowed), nested at most 32 deep;
// - a member name matches the key equal to it, else a key equal under Unicode case folding;
//   members that match no key are skipped;
// - members are applied in document order: a repeated member is decoded over the earlier one
//   (a repeated object is merged into the earlier one);
// - null leaves a scalar as it is and empties an optional object or a byte string;
// - a value of the wrong JSON type, an integer with a fraction or an exponent or outside the
//   64-bit range, and bad base64 are errors;
// - bytes that are not valid UTF-8 inside strings read as U+FFFD.
// A document that is null leaves the record as it is. After an error the record may hold
// some of the decoded members.
//
// Describe a record once with JsonField / JsonRecord, as constants:
//   constexpr JsonField kFields[] = {JsonFieldFor<&Point::X>("x"), JsonFieldFor<&Point::Y>("y")};
//   constexpr JsonRecordType kPoint = JsonRecord<Point>("point", kFields);
//   Status s = ReadJson(text, kPoint, point);
//
// Threading: pure; the record is touched only by the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/core/bytes.h"
#include "base/core/error.h"
#include "base/core/time.h"

namespace quorel::base {

enum class JsonKind {
  kBoolean,   // bool
  kInt64,     // std::int64_t
  kDuration,  // Duration, as an integer count of nanoseconds
  kString,    // std::string
  kBase64,    // Bytes, as a standard padded base64 string
  kObject,    // std::optional<Record> of another described record type
  kParsed,    // any type, read from a string by the field's parse function
};

struct JsonRecordType;

// One member of a record: its key (ASCII), what it holds and where it lives.
struct JsonField {
  std::string_view key;
  JsonKind kind;
  void* (*member)(void* record);           // the member's address inside the record
  const JsonRecordType* nested = nullptr;  // kind object: the record type in the optional
  // Kind parsed: stores the value that `text` names into the member, or refuses it.
  Status (*parse)(std::string_view text, void* member) = nullptr;
};

struct JsonRecordType {
  std::string_view name;  // names the type in error texts
  std::span<const JsonField> fields;
  void* (*emplace)(void* optional);  // the record inside std::optional<Record>, made if empty
  void (*reset)(void* optional);
};

namespace json_detail {

template <class>
struct MemberOf;
template <class Record, class Member>
struct MemberOf<Member Record::*> {
  using RecordType = Record;
  using MemberType = Member;
};

template <class>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto Member>
void* Address(void* record) {
  using Record = typename MemberOf<decltype(Member)>::RecordType;
  return &(static_cast<Record*>(record)->*Member);
}

template <class Member>
constexpr JsonKind KindOf() {
  if constexpr (std::is_same_v<Member, bool>) {
    return JsonKind::kBoolean;
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    return JsonKind::kInt64;
  } else if constexpr (std::is_same_v<Member, Duration>) {
    return JsonKind::kDuration;
  } else if constexpr (std::is_same_v<Member, std::string>) {
    return JsonKind::kString;
  } else {
    static_assert(std::is_same_v<Member, Bytes>, "member type has no JSON reading");
    return JsonKind::kBase64;
  }
}

template <class Member, auto Parse>
Status ParseInto(std::string_view text, void* member) {
  auto parsed = Parse(text);
  if (!parsed) return Fail(std::move(parsed.error()));
  *static_cast<Member*>(member) = std::move(*parsed);
  return {};
}

}  // namespace json_detail

// A member of type bool, std::int64_t, Duration, std::string or Bytes.
template <auto Member>
constexpr JsonField JsonFieldFor(std::string_view key) {
  using Type = typename json_detail::MemberOf<decltype(Member)>::MemberType;
  return {key, json_detail::KindOf<Type>(), &json_detail::Address<Member>, nullptr};
}

// A member of type std::optional<Record>, where `type` describes Record.
template <auto Member>
constexpr JsonField JsonFieldFor(std::string_view key, const JsonRecordType& type) {
  using Type = typename json_detail::MemberOf<decltype(Member)>::MemberType;
  static_assert(json_detail::IsOptional<Type>::value, "an object member is a std::optional");
  return {key, JsonKind::kObject, &json_detail::Address<Member>, &type};
}

// A member of any type that a JSON string names: `Parse` is a function
// Result<Member>(std::string_view). A text it refuses fails the read with
// "json: field <key>: <its error>"; null leaves the member as it is.
template <auto Member, auto Parse>
constexpr JsonField JsonParsedFieldFor(std::string_view key) {
  using Type = typename json_detail::MemberOf<decltype(Member)>::MemberType;
  return {key, JsonKind::kParsed, &json_detail::Address<Member>, nullptr,
          &json_detail::ParseInto<Type, Parse>};
}

template <class Record>
constexpr JsonRecordType JsonRecord(std::string_view name, std::span<const JsonField> fields) {
  return {name, fields,
          [](void* optional) -> void* {
            auto& held = *static_cast<std::optional<Record>*>(optional);
            if (!held) held.emplace();
            return &*held;
          },
          [](void* optional) { static_cast<std::optional<Record>*>(optional)->reset(); }};
}

// Reads `text` into `record`, which `type` describes. Errors start with "json: ".
[[nodiscard]] Status ReadJsonRecord(std::string_view text, const JsonRecordType& type, void* record);

template <class Record>
[[nodiscard]] Status ReadJson(std::string_view text, const JsonRecordType& type, Record& record) {
  return ReadJsonRecord(text, type, &record);
}

// The case-insensitive member match against an ASCII key: ASCII letters in either case, and
// the Kelvin sign and the long s, which fold onto k and s.
[[nodiscard]] bool JsonKeyFoldsTo(std::string_view name, std::string_view key);

}  // namespace quorel::base
