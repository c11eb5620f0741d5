/*
 * Checks the JSON text that the writer appends to a caller's string, byte for byte.
 * AppendJsonString is tested alone, together with the size JsonStringSize predicts for it;
 * JsonObjectWriter is then driven from construction through its Add calls to Close, which
 * completes the object, in the compact and the indented layout.
 */
#include "base/formats/json_writer.h"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

TEST(JsonWriterTest, EscapesStringsLikeTheWire) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"caf\u00e9 \u4e2d\u6587 \U0001F600", "\"caf\u00e9 \u4e2d\u6587 \U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x80\xa8\xe2\x80", R"("\u2028\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The leading "x" shows that the text is appended and what was there is kept.
    std::string out = "x";
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, "x" + std::string(c.json));
    // The predicted size includes both quotes: empty text gives 2.
    EXPECT_EQ(JsonStringSize(c.text), c.json.size());
  }
}

TEST(JsonWriterTest, WritesCompactObjects) {
  std::string out;
  JsonObjectWriter writer(out);
  writer.AddString("name", "a<b");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
  // even with a minus in front.
  writer.AddInt("priority", -9223372036854775807 - 1);
  writer.AddBool("on", true);
  // AddValue writes the key and leaves the value to the caller, who must append complete JSON
  // before adding the next member.
  writer.AddValue("nested").append("{}");
  writer.AddBool("off", false);
  writer.Close();
  EXPECT_EQ(out, R"({"name":"a\u003cb","priority":-9223372036854775808,"on":true,"nested":{},"off":false})");
}

TEST(JsonWriterTest, WritesIndentedObjectsOneMemberPerLine) {
  std::string out;
  JsonObjectWriter writer(out, JsonLayout::kIndented);
  writer.AddString("server", "https://h");
  writer.AddInt("pollInterval", 2000000000);
  writer.AddBool("autostart", false);
  writer.Close();
  EXPECT_EQ(out,
            "{\n  \"server\": \"https://h\",\n  \"pollInterval\": 2000000000,\n  \"autostart\": false\n}");
}

TEST(JsonWriterTest, WritesEmptyObjectsInBothLayouts) {
  for (const JsonLayout layout : {JsonLayout::kCompact, JsonLayout::kIndented}) {
    std::string out;
    JsonObjectWriter(out, layout).Close();
    EXPECT_EQ(out, "{}");
  }
}

}  // namespace
}  // namespace quorel::base
