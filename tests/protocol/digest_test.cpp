#include "protocol/digest.h"

#include <gtest/gtest.h>

#include "protocol/wire.h"

namespace quorel::protocol {
namespace {

using protocol::Content;

Content item(std::string kind, std::string text, std::string data, std::string mime, std::string name) {
  return Content{std::move(kind), std::move(text), base::Bytes(std::move(data)), std::move(mime),
                 std::move(name)};
}

// Expected values from an independent SHA-256 tool over the bytes each comment names.
TEST(DigestTest, HashesTheDocumentedBytes) {
  const struct {
    Content content;
    std::string_view item;     // digestContent
    std::string_view payload;  // digestPayload
  } cases[] = {
      // "text"
      {item("text", "", "", "", ""), "982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1",
       "982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1"},
      // "texthello"; a text item's data, MIME type and name play no part
      {item("text", "hello", "\x01", "text/plain", "a.txt"),
       "6ac4e8f0f5c06c895def17c0aab96823e11d8788cd6eb682d1a17025d78a27f1",
       "6ac4e8f0f5c06c895def17c0aab96823e11d8788cd6eb682d1a17025d78a27f1"},
      // "imageimage/png\0clipboard.png\0\1\2\3" and "image\1\2\3"; the text plays no part
      {item("image", "ignored", "\x01\x02\x03", "image/png", "clipboard.png"),
       "8498d54cfe719795d807d2bda10127bda50c2285cda23e6299928de0fb0e8d91",
       "bd037ddfc1bd46638e231fbeb6cdb9ecba69c874a754cf81bb42855279769a5d"},
      // "image\0\0\1\2\3": both separators even when MIME type and name are empty
      {item("image", "", "\x01\x02\x03", "", ""),
       "144e818e759577e466619947e53f49c554d88bbe5ef01ad67cad98713966b71b",
       "bd037ddfc1bd46638e231fbeb6cdb9ecba69c874a754cf81bb42855279769a5d"},
      // "Text\0\0": only the exact kind "text" is a text item
      {item("Text", "hello", "", "", ""), "a1c4918e6553caf2ff0b4231cb474607a66b756e27adabb60de585385625e6c4",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(digestContent(c.content), c.item);
    if (!c.payload.empty()) {
      EXPECT_EQ(digestPayload(c.content), c.payload);
    }
  }
}

TEST(DigestTest, NameAndMediaTypeChangeOnlyTheItemDigest) {
  const Content png = item("image", "", "bytes", "image/png", "clipboard.png");
  const Content renamed = item("image", "", "bytes", "image/png", "other.png");
  const Content retyped = item("image", "", "bytes", "image/tiff", "clipboard.png");
  for (const Content& other : {renamed, retyped}) {
    EXPECT_EQ(digestPayload(other), digestPayload(png));
    EXPECT_NE(digestContent(other), digestContent(png));
  }
  // The separators keep "ab"+"c" apart from "a"+"bc".
  EXPECT_NE(digestContent(item("file", "", "x", "ab", "c")), digestContent(item("file", "", "x", "a", "bc")));
  EXPECT_NE(digestPayload(item("file", "", "x", "", "")), digestPayload(item("image", "", "x", "", "")));
}

TEST(DigestTest, MeasuresThePayload) {
  EXPECT_EQ(clipboardContentBytes(item("text", "\u00e9\u00e9\u00e9", "0123456789", "", "")), 6u);
  EXPECT_EQ(clipboardContentBytes(item("image", "long text", "0123456789", "", "")), 10u);
  EXPECT_EQ(clipboardContentBytes(item("file", "", "", "", "")), 0u);
}

TEST(DigestTest, EstimatesTheRequestAsTheEncodedItemPlus512) {
  const Content cases[] = {
      item("text", "a<b\n\xff", "", "", ""),
      item("image", "", std::string(1000, '\x7f'), "image/png", "clipboard.png"),
      item("file", "", "x", "", std::string(5000, '"')),
  };
  for (const Content& content : cases) {
    std::string encoded;
    appendContentJson(encoded, content);
    EXPECT_EQ(clipboardRequestBytes(content), encoded.size() + 512);
  }
  // 10,000,000 bytes take 13,333,336 base64 characters.
  const Content largest = item("image", "", std::string(protocol::MaxBinaryBytes, 'x'), "", "");
  EXPECT_EQ(clipboardRequestBytes(largest),
            13'333'336u + std::string_view(R"({"kind":"image","data":""})").size() + 512);
}

TEST(DigestTest, DescribesItemsForTheLog) {
  const struct {
    Content content;
    std::string description;
  } cases[] = {
      {item("text", "\u00e9\u00e9\u00e9", "", "", ""), "text, 3 chars"},
      {item("text",
            "a\xff\xfe"
            "b",
            "", "", ""),
       "text, 4 chars"},
      {item("text", "", "", "", ""), "text, 0 chars"},
      {item("image", "", "\x01\x02\x03", "image/png", "clipboard.png"), R"(image "clipboard.png", 3 bytes)"},
      {item("file", "", "", "", ""), R"(file "", 0 bytes)"},
      {item("file", "", "ab", "", "r\u00e9sum\u00e9 \"v2\"\n\xff.txt"),
       "file \"r\u00e9sum\u00e9 \\\"v2\\\"\\n\\xff.txt\", 2 bytes"},
      // A received name is the server's text: only its start reaches the log.
      {item("image", "", "abc", "image/png", std::string(200, 'n') + ".png"),
       "image \"" + std::string(200, 'n') + "\"... (cut), 3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(describeContent(c.content), c.description);
  }
}

TEST(DigestTest, DigestsAreSixtyFourLowerCaseHexDigits) {
  for (const Content& content : {item("text", "x", "", "", ""), item("image", "", "\xff\x00", "m", "n")}) {
    for (const std::string& digest : {digestContent(content), digestPayload(content)}) {
      EXPECT_EQ(digest.size(), 64u);
      EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    }
  }
}

}  // namespace
}  // namespace quorel::protocol
