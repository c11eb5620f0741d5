#include "protocol/content.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::protocol {
namespace {

TEST(ContentKindTest, NamesAreTheWireWords) {
  const std::pair<ContentKind, std::string_view> kinds[] = {
      {ContentKind::kText, "text"}, {ContentKind::kImage, "image"}, {ContentKind::kFile, "file"}};
  for (const auto& [kind, name] : kinds) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KindName(kind), name);
    EXPECT_EQ(ParseContentKind(name), kind);
    EXPECT_TRUE(Content{.kind = std::string(name)}.Is(kind));
  }
  // Names are matched exactly: anything else is a kind this program does not know.
  for (const std::string_view other : {"", "Text", "text ", "video", "files"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(ParseContentKind(other), std::nullopt);
  }
}

}  // namespace
}  // namespace quorel::protocol
