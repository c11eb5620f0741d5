/*
 * Checks the SHA-256 digests, the size figures and the log descriptions computed from clipboard
 * items. DigestContent covers everything that identifies an item, while DigestPayload leaves the
 * MIME type and name of a binary item out, so the two agree for text and differ for other kinds.
 * Size estimates are compared with what AppendContentJson really writes. Items come from the Item
 * helper, and no state passes from one test to the next.
 */
#include "protocol/digest.h"

#include <gtest/gtest.h>

#include "protocol/wire.h"

namespace quorel::protocol {
namespace {

using protocol::Content;

Content Item(std::string kind, std::string text, std::string data, std::string mime, std::string name) {
  return Content{std::move(kind), std::move(text), base::Bytes(std::move(data)), std::move(mime),
                 std::move(name)};
}

// Expected values from an independent SHA-256 tool over the bytes each comment names.
TEST(DigestTest, HashesTheDocumentedBytes) {
  // An image or file item is hashed as kind, MIME type, NUL, name, NUL and data; its payload
  // digest takes just kind and data. That is why the two image rows share one payload value
  // although their item digests differ.
  const struct {
    Content content;
    std::string_view item;     // DigestContent
    std::string_view payload;  // DigestPayload
  } cases[] = {
      // "text"
      {Item("text", "", "", "", ""), "982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1",
       "982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1"},
      // "texthello"; a text item's data, MIME type and name play no part
      {Item("text", "hello", "\x01", "text/plain", "a.txt"),
       "6ac4e8f0f5c06c895def17c0aab96823e11d8788cd6eb682d1a17025d78a27f1",
       "6ac4e8f0f5c06c895def17c0aab96823e11d8788cd6eb682d1a17025d78a27f1"},
      // "imageimage/png\0clipboard.png\0\1\2\3" and "image\1\2\3"; the text plays no part
      {Item("image", "ignored", "\x01\x02\x03", "image/png", "clipboard.png"),
       "8498d54cfe719795d807d2bda10127bda50c2285cda23e6299928de0fb0e8d91",
       "bd037ddfc1bd46638e231fbeb6cdb9ecba69c874a754cf81bb42855279769a5d"},
      // "image\0\0\1\2\3": both separators even when MIME type and name are empty
      {Item("image", "", "\x01\x02\x03", "", ""),
       "144e818e759577e466619947e53f49c554d88bbe5ef01ad67cad98713966b71b",
       "bd037ddfc1bd46638e231fbeb6cdb9ecba69c874a754cf81bb42855279769a5d"},
      // "Text\0\0": only the exact kind "text" is a text item
      {Item("Text", "hello", "", "", ""), "a1c4918e6553caf2ff0b4231cb474607a66b756e27adabb60de585385625e6c4",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(DigestContent(c.content), c.item);
    // An empty payload column means the row makes no statement about DigestPayload; the row with
    // kind "Text" uses this.
    if (!c.payload.empty()) {
      EXPECT_EQ(DigestPayload(c.content), c.payload);
    }
  }
}

// Renaming or retyping the same bytes must leave the payload digest alone, so equal data can be
// recognised under another name or type.
TEST(DigestTest, NameAndMediaTypeChangeOnlyTheItemDigest) {
  const Content png = Item("image", "", "bytes", "image/png", "clipboard.png");
  const Content renamed = Item("image", "", "bytes", "image/png", "other.png");
  const Content retyped = Item("image", "", "bytes", "image/tiff", "clipboard.png");
  for (const Content& other : {renamed, retyped}) {
    EXPECT_EQ(DigestPayload(other), DigestPayload(png));
    EXPECT_NE(DigestContent(other), DigestContent(png));
  }
  // The separators keep "ab"+"c" apart from "a"+"bc".
  EXPECT_NE(DigestContent(Item("file", "", "x", "ab", "c")), DigestContent(Item("file", "", "x", "a", "bc")));
  // The kind is part of the payload digest too: one identical byte held as a file and as an image
  // gives two digests.
  EXPECT_NE(DigestPayload(Item("file", "", "x", "", "")), DigestPayload(Item("image", "", "x", "", "")));
}

TEST(DigestTest, MeasuresThePayload) {
  // Text is measured in UTF-8 bytes, not characters: three letters of two bytes each give 6, and
  // the ten bytes in data are not counted. For the other kinds it is the reverse: data counts and
  // text does not.
  EXPECT_EQ(ClipboardContentBytes(Item("text", "\u00e9\u00e9\u00e9", "0123456789", "", "")), 6u);
  EXPECT_EQ(ClipboardContentBytes(Item("image", "long text", "0123456789", "", "")), 10u);
  EXPECT_EQ(ClipboardContentBytes(Item("file", "", "", "", "")), 0u);
}

// The first item shows why the estimate must follow the encoder: its five text bytes grow to 16,
// as "<" and the invalid byte take six characters each and the newline two. In the last item 5,000
// quotes double to 10,000 characters.
TEST(DigestTest, EstimatesTheRequestAsTheEncodedItemPlus512) {
  const Content cases[] = {
      Item("text", "a<b\n\xff", "", "", ""),
      Item("image", "", std::string(1000, '\x7f'), "image/png", "clipboard.png"),
      Item("file", "", "x", "", std::string(5000, '"')),
  };
  for (const Content& content : cases) {
    std::string encoded;
    AppendContentJson(encoded, content);
    EXPECT_EQ(ClipboardRequestBytes(content), encoded.size() + 512);
  }
  // 10,000,000 bytes take 13,333,336 base64 characters.
  const Content largest = Item("image", "", std::string(protocol::kMaxBinaryBytes, 'x'), "", "");
  // Base64 writes 4 characters for each started group of 3 bytes: 3,333,334 groups make
  // 13,333,336. The empty frame adds 26 and the allowance 512, so the result is 13,333,874.
  EXPECT_EQ(ClipboardRequestBytes(largest),
            13'333'336u + std::string_view(R"({"kind":"image","data":""})").size() + 512);
}

// Text is counted in characters, with each invalid byte counting as one, so "a", two stray bytes
// and "b" make 4. The text itself never appears in the description. Names are quoted and escaped,
// which keeps a newline in a name from splitting the log line.
TEST(DigestTest, DescribesItemsForTheLog) {
  const struct {
    Content content;
    std::string description;
  } cases[] = {
      {Item("text", "\u00e9\u00e9\u00e9", "", "", ""), "text, 3 chars"},
      {Item("text",
            "a\xff\xfe"
            "b",
            "", "", ""),
       "text, 4 chars"},
      {Item("text", "", "", "", ""), "text, 0 chars"},
      {Item("image", "", "\x01\x02\x03", "image/png", "clipboard.png"), R"(image "clipboard.png", 3 bytes)"},
      {Item("file", "", "", "", ""), R"(file "", 0 bytes)"},
      {Item("file", "", "ab", "", "r\u00e9sum\u00e9 \"v2\"\n\xff.txt"),
       "file \"r\u00e9sum\u00e9 \\\"v2\\\"\\n\\xff.txt\", 2 bytes"},
      // A received name is the server's text: only its start reaches the log.
      {Item("image", "", "abc", "image/png", std::string(200, 'n') + ".png"),
       "image \"" + std::string(200, 'n') + "\"... (cut), 3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(DescribeContent(c.content), c.description);
  }
}

// A SHA-256 digest is 32 bytes, and two hex digits for each byte give 64.
TEST(DigestTest, DigestsAreSixtyFourLowerCaseHexDigits) {
  for (const Content& content : {Item("text", "x", "", "", ""), Item("image", "", "\xff\x00", "m", "n")}) {
    for (const std::string& digest : {DigestContent(content), DigestPayload(content)}) {
      EXPECT_EQ(digest.size(), 64u);
      EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    }
  }
}

}  // namespace
}  // namespace quorel::protocol
