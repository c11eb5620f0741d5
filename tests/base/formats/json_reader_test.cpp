/*
 * Checks how ReadJson fills plain structs from JSON text by way of constexpr field tables. A table
 * ties key names to member pointers, JsonRecord binds the table to one struct, and a test hands
 * that type, the text and a target object to ReadJson, then looks at the members or the error
 * message. Members that the text leaves out keep the value they had, so the struct defaults are
 * part of the expected results.
 */
#include "base/formats/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

// Two keys that differ only in case, to see which member goes where.
struct Record {
  std::string lower;
  std::string upper;
  // Differs from the 2s read below, so a read that left the member alone would show.
  Duration interval{5s};
};

// The order counts: "aBc" equals neither name exactly, so it goes to the first entry that matches
// without regard to case, which is "abc". Swapping the first two entries would send it to upper.
constexpr JsonField kRecordFields[] = {JsonFieldFor<&Record::lower>("abc"),
                                       JsonFieldFor<&Record::upper>("ABC"),
                                       JsonFieldFor<&Record::interval>("interval")};
constexpr JsonRecordType kRecordType = JsonRecord<Record>("record", kRecordFields);

TEST(JsonReaderTest, PrefersTheExactKeyThenTheFirstCaseInsensitiveOne) {
  Record record;
  ASSERT_TRUE(ReadJson(R"({"ABC":"exact upper","aBc":"folded","xyz":"unknown"})", kRecordType, record));
  EXPECT_EQ(record.upper, "exact upper");
  EXPECT_EQ(record.lower, "folded");
}

TEST(JsonReaderTest, ReadsDurationsAsNanosecondIntegers) {
  Record record;
  ASSERT_TRUE(ReadJson(R"({"interval":2000000000})", kRecordType, record));
  EXPECT_EQ(record.interval, 2s);
  // The record is reused on purpose: null keeps the 2s of the read before and does not bring back
  // the default.
  ASSERT_TRUE(ReadJson(R"({"interval":null})", kRecordType, record));
  EXPECT_EQ(record.interval, 2s);
  // 2e9 is refused although it equals the accepted 2000000000, because an exponent or a fraction
  // rules a number out whatever its value.
  for (const std::string_view bad : {R"({"interval":"2s"})", R"({"interval":2e9})", R"({"interval":1.5})"}) {
    SCOPED_TRACE(bad);
    Status read = ReadJson(bad, kRecordType, record);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Message().ends_with("into field interval of type duration"))
        << read.error().Message();
  }
}

enum class Colour { kRed, kGreen };

// Compares case-sensitively, unlike the key lookup: the key "Colour" is accepted below, the value
// "Green" is not. The text of this failure ends up behind "json: field colour: ".
Result<Colour> ParseColour(std::string_view text) {
  if (text == "red") return Colour::kRed;
  if (text == "green") return Colour::kGreen;
  return Fail("no colour " + std::string(text));
}

struct Painted {
  Colour colour = Colour::kRed;
};

constexpr JsonField kPaintedFields[] = {JsonParsedFieldFor<&Painted::colour, &ParseColour>("colour")};
constexpr JsonRecordType kPaintedType = JsonRecord<Painted>("painted", kPaintedFields);

TEST(JsonReaderTest, ReadsParsedMembersFromStrings) {
  const struct {
    std::string_view text;
    std::optional<Colour> colour;  // nullopt: refused
    std::string_view error;
  } cases[] = {
      {R"({"colour":"green"})", Colour::kGreen, ""},
      // Escapes make the string arrive in parts.
      {R"({"Colour":"gr\u0065en"})", Colour::kGreen, ""},
      {R"({"colour":"green","colour":"red"})", Colour::kRed, ""},
      {R"({"colour":null})", Colour::kRed, ""},
      {R"({"shade":"blue"})", Colour::kRed, ""},
      {R"({"colour":"blue"})", std::nullopt, "json: field colour: no colour blue"},
      {R"({"colour":"Green"})", std::nullopt, "json: field colour: no colour Green"},
      {R"({"colour":"gr\u0065y"})", std::nullopt, "json: field colour: no colour grey"},
      {R"({"colour":1})", std::nullopt, "json: cannot unmarshal number into field colour of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh object for each case, so kRed after null or an unknown key is the untouched default.
    // With a repeated key the later value wins: green, then red, gives red.
    Painted painted;
    const Status read = ReadJson(c.text, kPaintedType, painted);
    if (c.colour) {
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(painted.colour, *c.colour);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().Message(), c.error);
    }
  }
}

// The first argument is the key as found in the input, the second the field name, which may itself
// be upper case. A byte that is not valid UTF-8 matches no letter.
TEST(JsonReaderTest, FoldsKeysLikeUnicodeSimpleCaseFolding) {
  const struct {
    std::string_view name;
    std::string_view key;
    bool match;
  } cases[] = {
      {"kind", "kind", true},
      {"KIND", "kind", true},
      {"\u212aind", "kind", true},          // Kelvin sign
      {"\u017felected", "selected", true},  // long s
      {"\u0131tem", "item", false},         // dotless i has no simple folding to i
      {"kin", "kind", false},
      {"kinds", "kind", false},
      {"", "kind", false},
      {"k\xffnd", "kind", false},
      {"KIND", "KIND", true},
      {"kind", "KIND", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonKeyFoldsTo(c.name, c.key), c.match);
  }
}

}  // namespace
}  // namespace quorel::base
