#include "base/formats/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace quorel::base {
namespace {

struct Vector {
  std::string_view bytes;
  std::string_view text;
};

// RFC 4648, section 10.
constexpr Vector kVectors[] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

TEST(Base64Test, EncodesStandardVectorsAfterExistingText) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.bytes);
    std::string out = "prefix:";
    Base64Append(out, v.bytes);
    EXPECT_EQ(out, "prefix:" + std::string(v.text));
    EXPECT_EQ(Base64EncodedSize(v.bytes.size()), v.text.size());
  }
}

TEST(Base64Test, DecodesStandardVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.text);
    Result<std::string> decoded = Base64Decode(v.text);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    EXPECT_EQ(*decoded, v.bytes);
  }
}

TEST(Base64Test, UsesPlusAndSlash) {
  std::string out;
  Base64Append(out, "\xfb\xff\xbf");
  EXPECT_EQ(out, "+/+/");
}

TEST(Base64Test, RoundTripsEveryLengthAndByteValue) {
  for (std::size_t size = 0; size < 200; ++size) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    std::string text;
    Base64Append(text, bytes);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    Result<std::string> decoded = Base64Decode(text);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64Test, DecoderAcceptsTheTextInAnyPieces) {
  const std::string bytes = RandomBytes(47, 7);
  std::string text;
  Base64Append(text, bytes);
  text.insert(20, "\r\n");
  text.insert(text.size() - 1, "\n");  // inside the padding
  for (std::size_t first = 0; first <= text.size(); ++first) {
    for (std::size_t second = first; second <= text.size(); second += 3) {
      SCOPED_TRACE(testing::Message() << first << "/" << second);
      Base64Decoder decoder;
      decoder.Feed(std::string_view(text).substr(0, first));
      decoder.Feed(std::string_view(text).substr(first, second - first));
      decoder.Feed(std::string_view(text).substr(second));
      Result<std::string> decoded = std::move(decoder).Finish();
      ASSERT_TRUE(decoded) << decoded.error().Message();
      EXPECT_EQ(*decoded, bytes);
    }
  }
}

TEST(Base64Test, SkipsLineBreaksAnywhere) {
  const struct {
    std::string_view text;
    std::string_view bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"}, {"\nZm\n9v\n", "foo"}, {"Zg=\r\n=", "f"},
      {"Zg==\r\n", "f"},          {"\r\n", ""},          {"Z\rm\r8\r=", "fo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> decoded = Base64Decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64Test, IgnoresUnusedBitsOfTheLastCharacter) {
  EXPECT_EQ(Base64Decode("Zh==").value(), "f");
  EXPECT_EQ(Base64Decode("Zm9=").value(), "fo");
}

TEST(Base64Test, RejectsMalformedTextNamingTheOffendingByte) {
  const struct {
    std::string_view text;
    std::size_t position;
  } cases[] = {
      {"Zg", 2},          // padding missing
      {"Zg=", 3},         // second '=' missing
      {"Z===", 1},        // padding after one character
      {"=", 0},           //
      {"Zm9v=", 4},       // padding after a whole quantum
      {"Zg==Zg==", 4},    // data after the padding
      {"Zg===", 4},       //
      {"Zg=x", 3},        //
      {"Zm9v YmFy", 4},   // space
      {"Zm-v", 2},        // URL alphabet
      {"Zm_v", 2},        //
      {"Zm9\x80", 3},     // not ASCII
      {"Zm9vYmF", 7},     // truncated quantum
      {"Zm9v\tYmFy", 4},  // tab is not a line break
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> decoded = Base64Decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Message(), "illegal base64 data at input byte " + std::to_string(c.position));
  }
}

TEST(Base64Test, DecoderReportsTheFirstErrorAcrossPieces) {
  Base64Decoder decoder;
  decoder.Feed("Zm9v");
  decoder.Feed("Y*Fy");
  decoder.Feed("!!!!");
  Result<std::string> decoded = std::move(decoder).Finish();
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().Message(), "illegal base64 data at input byte 5");
}

}  // namespace
}  // namespace quorel::base
