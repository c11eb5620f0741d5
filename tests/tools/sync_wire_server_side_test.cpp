#include <gtest/gtest.h>

#include "agent/wire.h"

namespace quorel::agent {
namespace {

using clipboard::Content;

TEST(SyncWireServerSideTest, ReadsWhatTheAgentWrites) {
  SyncRequest sent;
  sent.ID = "id-1";
  sent.Name = "laptop <home>";
  sent.Platform = "darwin";
  sent.Priority = -3;
  sent.Clipboard =
      Content{.Kind = "image", .Data = base::Bytes(std::string("\x00\xff\x10", 3)), .MIME = "image/png"};
  sent.ClipboardHash = std::string(64, 'a');
  sent.ClipboardChanged = true;
  sent.AcknowledgedVersion = 42;
  const auto read = decodeSyncRequest(encodeSyncRequest(sent));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->ID, sent.ID);
  EXPECT_EQ(read->Name, sent.Name);
  EXPECT_EQ(read->Platform, sent.Platform);
  EXPECT_EQ(read->Priority, sent.Priority);
  EXPECT_EQ(read->Clipboard, sent.Clipboard);
  EXPECT_EQ(read->ClipboardHash, sent.ClipboardHash);
  EXPECT_TRUE(read->ClipboardChanged);
  EXPECT_EQ(read->AcknowledgedVersion, 42);
  EXPECT_TRUE(read->SupportsBinary);
}

TEST(SyncWireServerSideTest, ReadsMemberNamesWithoutRegardToCaseAndLeavesAbsentOnesEmpty) {
  const auto read = decodeSyncRequest(R"({"ID":"x","PRIORITY":2,"acknowledgedversion":0,"extra":[1]})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->ID, "x");
  EXPECT_EQ(read->Priority, 2);
  EXPECT_FALSE(read->AcknowledgedVersion) << "version 0 acknowledges nothing";
  EXPECT_FALSE(read->Clipboard);
  EXPECT_FALSE(read->ClipboardChanged);
  EXPECT_FALSE(read->SupportsBinary) << "a device that does not say it takes binary items does not";
}

TEST(SyncWireServerSideTest, RefusesMalformedBodies) {
  const std::string_view bodies[] = {
      "",
      "{",
      "[]",
      R"({"id":"x"} {})",
      R"({"id":7})",
      R"({"priority":1.5})",
      R"({"priority":99999999999999999999})",
      R"({"clipboard":"text"})",
      R"({"clipboard":{"kind":"image","data":"not base64!"}})",
      R"({"clipboardChanged":"yes"})",
  };
  for (const std::string_view body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(decodeSyncRequest(body));
  }
}

TEST(SyncWireServerSideTest, WritesResponsesTheAgentReads) {
  EXPECT_EQ(encodeSyncResponse(true, false, nullptr), R"({"enabled":true,"selected":false})");

  const Content item{.Kind = "file", .Data = base::Bytes("abc"), .MIME = "text/plain", .Name = "a&b.txt"};
  std::string item_json;
  appendContentJson(item_json, item);
  EXPECT_EQ(item_json, R"({"kind":"file","data":"YWJj","mime":"text/plain","name":"a\u0026b.txt"})");
  const EncodedPending pending{item_json, 17};
  const std::string body = encodeSyncResponse(true, true, &pending);
  EXPECT_EQ(body, R"({"enabled":true,"selected":true,"pending":{"item":)" + item_json + R"(,"version":17}})");

  const auto read = decodeSyncResponse(body);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->Enabled);
  EXPECT_TRUE(read->Selected);
  ASSERT_TRUE(read->Pending);
  EXPECT_EQ(read->Pending->Item, item);
  EXPECT_EQ(read->Pending->Version, 17);
}

}  // namespace
}  // namespace quorel::agent
