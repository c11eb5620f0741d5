#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <random>

#include "base/formats/json_writer.h"
#include "base/formats/text_forms.h"

namespace quorel::protocol {
namespace {

using protocol::Content;

Content binary(std::string kind, std::string bytes, std::string mime = "", std::string name = "") {
  Content content;
  content.Kind = std::move(kind);
  content.Data = base::Bytes(std::move(bytes));
  content.MIME = std::move(mime);
  content.Name = std::move(name);
  return content;
}

Content text(std::string value) {
  Content content;
  content.Kind = "text";
  content.Text = std::move(value);
  return content;
}

std::string describe(const Content& c) {
  return "{kind=" + base::go_quote(c.Kind) + " text=" + base::go_quote(c.Text) +
         " data=" + base::go_quote(c.Data.view()) + " mime=" + base::go_quote(c.MIME) +
         " name=" + base::go_quote(c.Name) + "}";
}

// A readable picture of a response, so that a table can state expected values compactly.
std::string describe(const SyncResponse& r) {
  std::string out = std::string("enabled=") + (r.Enabled ? "true" : "false") +
                    " selected=" + (r.Selected ? "true" : "false");
  if (!r.Pending) return out + " pending=none";
  out += " pending={item=" + (r.Pending->Item ? describe(*r.Pending->Item) : std::string("none"));
  return out + " content=" + base::go_quote(r.Pending->Content) +
         " version=" + std::to_string(r.Pending->Version) + "}";
}

SyncRequest poll(std::string id, std::string name) {
  SyncRequest request;
  request.ID = std::move(id);
  request.Name = std::move(name);
  request.Platform = "darwin";
  return request;
}

TEST(WireEncodeTest, PollCarriesOnlyTheAlwaysPresentMembers) {
  EXPECT_EQ(encodeSyncRequest(poll("dev-1", "Mac")),
            R"({"id":"dev-1","name":"Mac","platform":"darwin","priority":0,"supportsBinary":true})");
}

TEST(WireEncodeTest, PollCarriesTheAcknowledgedVersion) {
  SyncRequest request = poll("d", "n");
  request.Priority = -5;
  request.AcknowledgedVersion = 7;
  EXPECT_EQ(encodeSyncRequest(request),
            R"({"id":"d","name":"n","platform":"darwin","priority":-5,"acknowledgedVersion":7,)"
            R"("supportsBinary":true})");
}

TEST(WireEncodeTest, UploadWritesTheChangedFlagOnlyWhenSet) {
  SyncRequest request = poll("d", "Tom's <Mac> & co");
  request.Priority = 50;
  request.Clipboard = text("a<b");
  request.ClipboardHash = "00ff";
  EXPECT_EQ(encodeSyncRequest(request),
            R"({"id":"d","name":"Tom's \u003cMac\u003e \u0026 co","platform":"darwin","priority":50,)"
            R"("clipboard":{"kind":"text","text":"a\u003cb"},"clipboardHash":"00ff","supportsBinary":true})");
  request.ClipboardChanged = true;
  EXPECT_EQ(encodeSyncRequest(request),
            R"({"id":"d","name":"Tom's \u003cMac\u003e \u0026 co","platform":"darwin","priority":50,)"
            R"("clipboard":{"kind":"text","text":"a\u003cb"},"clipboardHash":"00ff","clipboardChanged":true,)"
            R"("supportsBinary":true})");
}

TEST(WireEncodeTest, ContentLeavesOutEmptyMembersAndWritesDataAsBase64) {
  const struct {
    Content content;
    std::string_view json;
  } cases[] = {
      {binary("image", "\x01\x02\x03"), R"({"kind":"image","data":"AQID"})"},
      {binary("file", "ab", "text/plain", "a\"b.txt"),
       R"({"kind":"file","data":"YWI=","mime":"text/plain","name":"a\"b.txt"})"},
      {text(""), R"({"kind":"text"})"},
      {Content{}, R"({"kind":""})"},
      {Content{"text", "x\n\u2028\xff", base::Bytes("\xfb\xff"), "m", "n"},
       R"({"kind":"text","text":"x\n\u2028\ufffd","data":"+/8=","mime":"m","name":"n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out = "[";
    appendContentJson(out, c.content);
    EXPECT_EQ(out, "[" + std::string(c.json));
    EXPECT_EQ(contentJsonSize(c.content), c.json.size());
  }
}

TEST(WireDecodeTest, ReadsResponsesLikeGo) {
  const struct {
    std::string_view body;
    std::string_view expected;
  } cases[] = {
      {R"({"enabled":true,"selected":true})", "enabled=true selected=true pending=none"},
      {" \r\n\t{\"enabled\":true} \n", "enabled=true selected=false pending=none"},
      {"null", "enabled=false selected=false pending=none"},
      {R"({"pending":{}})", R"(enabled=false selected=false pending={item=none content="" version=0})"},
      // Names match case-insensitively, Unicode folding included.
      {R"({"Enabled":true,"PENDING":{"Content":"hi","VERSION":3},"\u017fELECTED":true})",
       R"(enabled=true selected=true pending={item=none content="hi" version=3})"},
      {R"({"pending":{"item":{"\u212aind":"text","TEXT":"x"}}})",
       R"(enabled=false selected=false pending={item={kind="text" text="x" data="" mime="" name=""} content="" version=0})"},
      // Unknown members are skipped whatever they hold, even members that look known.
      {R"({"extra":{"enabled":true,"a":[1,{"pending":null},"s",true,null,1e400]},"list":[[]],"enabled":false,"n":-1.5e-3})",
       "enabled=false selected=false pending=none"},
      // Later members are decoded over earlier ones; objects merge.
      {R"({"enabled":true,"enabled":false,"Enabled":true})", "enabled=true selected=false pending=none"},
      {R"({"pending":{"content":"a","version":1},"pending":{"version":2}})",
       R"(enabled=false selected=false pending={item=none content="a" version=2})"},
      // null keeps scalars, empties objects and byte strings.
      {R"({"enabled":true,"enabled":null,"selected":null})", "enabled=true selected=false pending=none"},
      {R"({"pending":{"version":1},"pending":null})", "enabled=false selected=false pending=none"},
      {R"({"pending":{"item":{"kind":"image","data":"AQID","mime":"image/png"},"item":{"data":null,"mime":null}}})",
       R"(enabled=false selected=false pending={item={kind="image" text="" data="" mime="image/png" name=""} content="" version=0})"},
      {R"({"pending":{"item":null,"content":null,"version":null}})",
       R"(enabled=false selected=false pending={item=none content="" version=0})"},
      // data: standard base64; escaped characters and line breaks are fine.
      {R"({"pending":{"item":{"kind":"image","data":"\/w\r\n=\u003d"}}})",
       R"(enabled=false selected=false pending={item={kind="image" text="" data="\xff" mime="" name=""} content="" version=0})"},
      {R"({"pending":{"item":{"kind":"file","data":""}}})",
       R"(enabled=false selected=false pending={item={kind="file" text="" data="" mime="" name=""} content="" version=0})"},
      // Integers: the whole 64-bit range, negative zero included.
      {R"({"pending":{"version":-0}})",
       R"(enabled=false selected=false pending={item=none content="" version=0})"},
      {R"({"pending":{"version":9223372036854775807}})",
       R"(enabled=false selected=false pending={item=none content="" version=9223372036854775807})"},
      {R"({"pending":{"version":-9223372036854775808}})",
       R"(enabled=false selected=false pending={item=none content="" version=-9223372036854775808})"},
      // Escapes and invalid UTF-8 in texts.
      {"{\"pending\":{\"content\":\"a\\u003cb\\n\\ud83d\\ude00 \xff\"}}",
       R"(enabled=false selected=false pending={item=none content="a<b\n😀 �" version=0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    base::Result<SyncResponse> response = decodeSyncResponse(c.body);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(describe(*response), c.expected);
  }
}

TEST(WireDecodeTest, RejectsMalformedAndMistypedResponses) {
  const struct {
    std::string_view body;
    std::string_view message;  // a part of the error text
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"enabled":true)", "unexpected end of JSON input"},
      {R"({"enabled":true} {})", "after top-level value"},
      {R"({"enabled":true}x)", "after top-level value"},
      {R"({"enabled":true,})", "json: "},
      {R"({"enabled":true /* note */})", "json: "},
      {R"({'enabled':true})", "json: "},
      {R"({"enabled":tru})", "json: "},
      {R"({"enabled":01})", "json: "},
      {"[]", "cannot unmarshal array into value of type syncResponse"},
      {R"("x")", "cannot unmarshal string into value of type syncResponse"},
      {"1", "cannot unmarshal number into value of type syncResponse"},
      {"true", "cannot unmarshal bool into value of type syncResponse"},
      {R"({"enabled":"true"})", "cannot unmarshal string into field enabled of type bool"},
      {R"({"Selected":1})", "cannot unmarshal number into field selected of type bool"},
      {R"({"pending":[]})", "cannot unmarshal array into field pending of type pendingClipboard"},
      {R"({"pending":"x"})", "cannot unmarshal string into field pending of type pendingClipboard"},
      {R"({"pending":{"version":1.0}})",
       "cannot unmarshal number 1.0 into field pending.version of type int64"},
      {R"({"pending":{"version":1e2}})", "cannot unmarshal number 1e2 into field pending.version"},
      {R"({"pending":{"version":1E+2}})", "cannot unmarshal number 1E+2 into field pending.version"},
      {R"({"pending":{"version":-0.0}})", "cannot unmarshal number -0.0 into field pending.version"},
      {R"({"pending":{"version":9223372036854775808}})", "cannot unmarshal number 9223372036854775808"},
      {R"({"pending":{"version":-9223372036854775809}})", "cannot unmarshal number -9223372036854775809"},
      {R"({"pending":{"version":"5"}})", "cannot unmarshal string into field pending.version of type int64"},
      {R"({"pending":{"version":true}})", "cannot unmarshal bool into field pending.version of type int64"},
      {R"({"pending":{"content":5}})", "cannot unmarshal number into field pending.content of type string"},
      {R"({"pending":{"item":{"kind":{}}}})",
       "cannot unmarshal object into field pending.item.kind of type string"},
      {R"({"pending":{"item":{"data":5}}})", "cannot unmarshal number into field pending.item.data"},
      {R"({"pending":{"item":{"data":"AQI"}}})", "field pending.item.data: illegal base64 data"},
      {R"({"pending":{"item":{"data":"A==="}}})", "illegal base64 data at input byte 1"},
      {R"({"pending":{"item":{"data":"AQ-D"}}})", "illegal base64 data at input byte 2"},
      {R"({"pending":{"item":{"data":"AQ\tD"}}})", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    base::Result<SyncResponse> response = decodeSyncResponse(c.body);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message().find(c.message), std::string::npos) << response.error().message();
  }
}

TEST(WireDecodeTest, AnOverlongNumberIsCutInTheError) {
  const std::string digits(100'000, '9');
  base::Result<SyncResponse> response = decodeSyncResponse(R"({"pending":{"version":)" + digits + "}}");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "json: cannot unmarshal number " + digits.substr(0, 200) +
                                            "... (cut) into field pending.version of type int64");
}

TEST(WireDecodeTest, BoundsNestingWithoutFailingShallowUnknownMembers) {
  const auto nested = [](int depth) {
    return R"({"unknown":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"enabled":true})";
  };
  base::Result<SyncResponse> shallow = decodeSyncResponse(nested(30));
  ASSERT_TRUE(shallow) << shallow.error().message();
  EXPECT_TRUE(shallow->Enabled);
  EXPECT_FALSE(decodeSyncResponse(nested(40)));
  EXPECT_FALSE(decodeSyncResponse(std::string(1'000'000, '[')));
  EXPECT_FALSE(decodeSyncResponse(std::string(1'000'000, '{')));
}

TEST(WireTest, LargeItemsSurviveTheRoundTrip) {
  std::mt19937 generator(42);
  std::string bytes(1'000'003, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  SyncRequest request = poll("d", "n");
  request.Clipboard = binary("image", bytes, "image/png", "clipboard.png");
  const std::string body = encodeSyncRequest(request);
  // A request holds the item the way a response's pending item does.
  const std::size_t begin = body.find(R"({"kind")");
  const std::size_t end = body.find(R"(,"supportsBinary")");
  base::Result<SyncResponse> response = decodeSyncResponse(
      R"({"enabled":true,"pending":{"version":9,"item":)" + body.substr(begin, end - begin) + "}}");
  ASSERT_TRUE(response) << response.error().message();
  ASSERT_TRUE(response->Pending && response->Pending->Item);
  EXPECT_EQ(*response->Pending->Item, *request.Clipboard);
  EXPECT_EQ(response->Pending->Version, 9);
}

// A text with escapes reaches the reader in many small parts.
TEST(WireTest, LongEscapedTextsArriveWholeAndRepaired) {
  std::string text;
  for (int i = 0; i < 50'000; ++i) text += "line <" + std::to_string(i) + ">\n\u00e9\t";
  std::string item = R"({"kind":"te\u0078t","text":"first","text":)";
  base::append_json_string(item, text);
  item.insert(item.size() - 1, "\xff");  // a byte that is no UTF-8, inside the quotes
  item += "}";
  base::Result<SyncResponse> response =
      decodeSyncResponse(R"({"pending":{"version":1,"item":)" + item + R"(,"content":"a\nb"}})");
  ASSERT_TRUE(response) << response.error().message();
  ASSERT_TRUE(response->Pending && response->Pending->Item);
  EXPECT_EQ(response->Pending->Item->Kind, "text");
  EXPECT_TRUE(response->Pending->Item->Text == text + "\uFFFD");
  EXPECT_EQ(response->Pending->Content, "a\nb");
}

// The server side of the same format: requests read, responses written.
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
}  // namespace quorel::protocol
