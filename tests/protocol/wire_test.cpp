/*
 * Pins the JSON that a device and the sync server exchange, for requests and responses alike.
 * Where an encoder is compared with a literal, the whole string must match, so member order,
 * escapes and left-out members all count. Decoded responses pass through Describe, which turns
 * them into one line that a table row can state. Several later tests join both directions by
 * feeding an encoder's output to a decoder. The tests share only the small builders Poll, Text and
 * Binary, never any state.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <random>

#include "base/core/quote.h"
#include "base/formats/json_writer.h"

namespace quorel::protocol {
namespace {

using protocol::Content;

// Leaves text empty, so the encoder writes no text member for these items. The kind is taken as
// given and not checked.
Content Binary(std::string kind, std::string bytes, std::string mime = "", std::string name = "") {
  Content content;
  content.kind = std::move(kind);
  content.data = base::Bytes(std::move(bytes));
  content.mime = std::move(mime);
  content.name = std::move(name);
  return content;
}

Content Text(std::string value) {
  Content content;
  content.kind = "text";
  content.text = std::move(value);
  return content;
}

// Each value goes through QuoteText, so control characters and invalid bytes show up as visible
// escapes: a data byte 0xff prints as \xff, which is how the tables below spell it.
std::string Describe(const Content& c) {
  return "{kind=" + base::QuoteText(c.kind) + " text=" + base::QuoteText(c.text) +
         " data=" + base::QuoteText(c.data.View()) + " mime=" + base::QuoteText(c.mime) +
         " name=" + base::QuoteText(c.name) + "}";
}

// A readable picture of a response, so that a table can state expected values compactly.
std::string Describe(const SyncResponse& r) {
  // Two kinds of absence stay distinguishable in the picture: "pending=none" means there is no
  // pending object at all, while "item=none" inside the braces means the object came without an
  // item.
  std::string out = std::string("enabled=") + (r.enabled ? "true" : "false") +
                    " selected=" + (r.selected ? "true" : "false");
  if (!r.pending) return out + " pending=none";
  // The brace opened here is closed by the return statement that follows, after content and
  // version.
  out += " pending={item=" + (r.pending->item ? Describe(*r.pending->item) : std::string("none"));
  return out + " content=" + base::QuoteText(r.pending->content) +
         " version=" + std::to_string(r.pending->version) + "}";
}

// Sets just the three identifying texts. Tests add the optional members they need, and
// supportsBinary appears in the encoded output although nothing here assigns it.
SyncRequest Poll(std::string id, std::string name) {
  SyncRequest request;
  request.id = std::move(id);
  request.name = std::move(name);
  request.platform = "darwin";
  return request;
}

TEST(WireEncodeTest, PollCarriesOnlyTheAlwaysPresentMembers) {
  // A priority of 0 is still written, whereas an unset clipboard, hash, changed flag and
  // acknowledged version leave no trace, not even a null.
  EXPECT_EQ(EncodeSyncRequest(Poll("dev-1", "Mac")),
            R"({"id":"dev-1","name":"Mac","platform":"darwin","priority":0,"supportsBinary":true})");
}

TEST(WireEncodeTest, PollCarriesTheAcknowledgedVersion) {
  SyncRequest request = Poll("d", "n");
  request.priority = -5;
  // Once set, the version is written between priority and supportsBinary, as a plain number.
  request.acknowledged_version = 7;
  EXPECT_EQ(EncodeSyncRequest(request),
            R"({"id":"d","name":"n","platform":"darwin","priority":-5,"acknowledgedVersion":7,)"
            R"("supportsBinary":true})");
}

TEST(WireEncodeTest, UploadWritesTheChangedFlagOnlyWhenSet) {
  SyncRequest request = Poll("d", "Tom's <Mac> & co");
  request.priority = 50;
  request.clipboard = Text("a<b");
  request.clipboard_hash = "00ff";
  EXPECT_EQ(EncodeSyncRequest(request),
            R"({"id":"d","name":"Tom's \u003cMac\u003e \u0026 co","platform":"darwin","priority":50,)"
            R"("clipboard":{"kind":"text","text":"a\u003cb"},"clipboardHash":"00ff","supportsBinary":true})");
  // The same request is encoded again with one change, so the extra member between clipboardHash
  // and supportsBinary can come from this flag alone.
  request.clipboard_changed = true;
  EXPECT_EQ(EncodeSyncRequest(request),
            R"({"id":"d","name":"Tom's \u003cMac\u003e \u0026 co","platform":"darwin","priority":50,)"
            R"("clipboard":{"kind":"text","text":"a\u003cb"},"clipboardHash":"00ff","clipboardChanged":true,)"
            R"("supportsBinary":true})");
}

TEST(WireEncodeTest, ContentLeavesOutEmptyMembersAndWritesDataAsBase64) {
  const struct {
    Content content;
    std::string_view json;
  } cases[] = {
      {Binary("image", "\x01\x02\x03"), R"({"kind":"image","data":"AQID"})"},
      {Binary("file", "ab", "text/plain", "a\"b.txt"),
       R"({"kind":"file","data":"YWI=","mime":"text/plain","name":"a\"b.txt"})"},
      {Text(""), R"({"kind":"text"})"},
      {Content{}, R"({"kind":""})"},
      {Content{"text", "x\n\u2028\xff", base::Bytes("\xfb\xff"), "m", "n"},
       R"({"kind":"text","text":"x\n\u2028\ufffd","data":"+/8=","mime":"m","name":"n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Starting from a non-empty string proves that AppendContentJson adds to its output and does
    // not replace it.
    std::string out = "[";
    AppendContentJson(out, c.content);
    EXPECT_EQ(out, "[" + std::string(c.json));
    // The size computed without encoding must equal the encoded length exactly, for example 15 for
    // {"kind":"text"}. Any change to escaping or to the left-out members has to be made in both
    // functions.
    EXPECT_EQ(ContentJsonSize(c.content), c.json.size());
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
    base::Result<SyncResponse> response = DecodeSyncResponse(c.body);
    // Ends the whole test at the first body that fails to decode, because the comparison below
    // dereferences the response. Rows after it are then not tried.
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(Describe(*response), c.expected);
  }
}

// Errors name a member by its path and declared spelling, so "Selected" is reported as "selected".
// A version has to be written as an integer: 1.0 and 1e2 are refused although their values are
// whole. Base64 errors give the position of the first bad character, as in "AQ-D", where the dash
// stands at byte 2. Line breaks are allowed inside data, but a tab is not.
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
    base::Result<SyncResponse> response = DecodeSyncResponse(c.body);
    ASSERT_FALSE(response);
    // Looks for a part of the message, so rows that state just "json: " pin the prefix and leave
    // the wording of the syntax error open.
    EXPECT_NE(response.error().Message().find(c.message), std::string::npos) << response.error().Message();
  }
}

TEST(WireDecodeTest, AnOverlongNumberIsCutInTheError) {
  // The offending number is the body's own text, and quoting it whole would make the message as
  // long as the body. Of these 100,000 digits 200 are kept, followed by the cut mark.
  const std::string digits(100'000, '9');
  base::Result<SyncResponse> response = DecodeSyncResponse(R"({"pending":{"version":)" + digits + "}}");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Message(), "json: cannot unmarshal number " + digits.substr(0, 200) +
                                            "... (cut) into field pending.version of type int64");
}

TEST(WireDecodeTest, BoundsNestingWithoutFailingShallowUnknownMembers) {
  // Puts the given number of arrays inside one unknown member of the top-level object, so
  // nested(30) is 31 levels deep. The known member after it shows whether reading went on properly
  // once the arrays were skipped.
  const auto nested = [](int depth) {
    return R"({"unknown":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"enabled":true})";
  };
  base::Result<SyncResponse> shallow = DecodeSyncResponse(nested(30));
  ASSERT_TRUE(shallow) << shallow.error().Message();
  EXPECT_TRUE(shallow->enabled);
  // Depth counts inside skipped members too. The two calls pin the limit to somewhere from 31
  // levels, which must pass, to below 41, which must fail; tightening it further would need
  // another case.
  EXPECT_FALSE(DecodeSyncResponse(nested(40)));
  // These bodies are also incomplete, so an error is due in either case. What matters is that the
  // call returns: one level of recursion for each of a million brackets could exhaust the stack.
  EXPECT_FALSE(DecodeSyncResponse(std::string(1'000'000, '[')));
  EXPECT_FALSE(DecodeSyncResponse(std::string(1'000'000, '{')));
}

TEST(WireTest, LargeItemsSurviveTheRoundTrip) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. The length
  // 1,000,003 leaves one byte after the last full group of three, so the base64 ends in "==" and
  // padding is covered as well.
  std::mt19937 generator(42);
  std::string bytes(1'000'003, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  SyncRequest request = Poll("d", "n");
  request.clipboard = Binary("image", bytes, "image/png", "clipboard.png");
  const std::string body = EncodeSyncRequest(request);
  // A request holds the item the way a response's pending item does.
  const std::size_t begin = body.find(R"({"kind")");
  // Together with begin this cuts from the item's opening brace up to the comma before
  // supportsBinary. Anything the encoder put between the two would be carried into the response,
  // and this request sets no hash, changed flag or acknowledged version.
  const std::size_t end = body.find(R"(,"supportsBinary")");
  base::Result<SyncResponse> response = DecodeSyncResponse(
      R"({"enabled":true,"pending":{"version":9,"item":)" + body.substr(begin, end - begin) + "}}");
  ASSERT_TRUE(response) << response.error().Message();
  // Both optionals are checked before the lines below dereference them.
  ASSERT_TRUE(response->pending && response->pending->item);
  EXPECT_EQ(*response->pending->item, *request.clipboard);
  EXPECT_EQ(response->pending->version, 9);
}

// A text with escapes reaches the reader in many small parts.
TEST(WireTest, LongEscapedTextsArriveWholeAndRepaired) {
  // Each of the 50,000 lines holds characters that may need an escape and one two-byte letter, so
  // plain runs, escapes and multi-byte characters keep alternating.
  std::string text;
  for (int i = 0; i < 50'000; ++i) text += "line <" + std::to_string(i) + ">\n\u00e9\t";
  std::string item = R"({"kind":"te\u0078t","text":"first","text":)";
  base::AppendJsonString(item, text);
  // At size() - 1 stands the closing quote, so the byte becomes the last one of the text. That is
  // why the expected value below ends in one U+FFFD.
  item.insert(item.size() - 1, "\xff");  // a byte that is no UTF-8, inside the quotes
  item += "}";
  base::Result<SyncResponse> response =
      DecodeSyncResponse(R"({"pending":{"version":1,"item":)" + item + R"(,"content":"a\nb"}})");
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_TRUE(response->pending && response->pending->item);
  EXPECT_EQ(response->pending->item->kind, "text");
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both very long strings.
  EXPECT_TRUE(response->pending->item->text == text + "\uFFFD");
  EXPECT_EQ(response->pending->content, "a\nb");
}

// The server side of the same format: requests read, responses written.
TEST(SyncWireServerSideTest, ReadsWhatTheAgentWrites) {
  // Every member gets a value that differs from the one an absent member would have, so a member
  // lost on the way shows up. The flag supports_binary is not set here, yet it must arrive as
  // true.
  SyncRequest sent;
  sent.id = "id-1";
  sent.name = "laptop <home>";
  sent.platform = "darwin";
  sent.priority = -3;
  // The explicit length 3 is needed since the data begins with a NUL byte, at which a plain
  // literal would end.
  sent.clipboard =
      Content{.kind = "image", .data = base::Bytes(std::string("\x00\xff\x10", 3)), .mime = "image/png"};
  // Merely shaped like a digest and not computed from the item: encoder and decoder carry the hash
  // as text and do not compare it with the clipboard.
  sent.clipboard_hash = std::string(64, 'a');
  sent.clipboard_changed = true;
  sent.acknowledged_version = 42;
  const auto read = DecodeSyncRequest(EncodeSyncRequest(sent));
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->id, sent.id);
  EXPECT_EQ(read->name, sent.name);
  EXPECT_EQ(read->platform, sent.platform);
  EXPECT_EQ(read->priority, sent.priority);
  EXPECT_EQ(read->clipboard, sent.clipboard);
  EXPECT_EQ(read->clipboard_hash, sent.clipboard_hash);
  EXPECT_TRUE(read->clipboard_changed);
  EXPECT_EQ(read->acknowledged_version, 42);
  EXPECT_TRUE(read->supports_binary);
}

// Version 0 reads as no acknowledgement, just like a missing member, so code using the optional
// need not treat 0 separately. Unknown members such as "extra" are skipped.
TEST(SyncWireServerSideTest, ReadsMemberNamesWithoutRegardToCaseAndLeavesAbsentOnesEmpty) {
  const auto read = DecodeSyncRequest(R"({"ID":"x","PRIORITY":2,"acknowledgedversion":0,"extra":[1]})");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->id, "x");
  EXPECT_EQ(read->priority, 2);
  EXPECT_FALSE(read->acknowledged_version) << "version 0 acknowledges nothing";
  EXPECT_FALSE(read->clipboard);
  EXPECT_FALSE(read->clipboard_changed);
  EXPECT_FALSE(read->supports_binary) << "a device that does not say it takes binary items does not";
}

// One bad member fails the whole request, so a caller never gets a partly filled one. Besides
// broken syntax the rows cover wrong types, a fraction, a 20-digit number beyond 64 bits and
// undecodable data. Error texts are not checked here.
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
    EXPECT_FALSE(DecodeSyncRequest(body));
  }
}

TEST(SyncWireServerSideTest, WritesResponsesTheAgentReads) {
  // A null pending pointer leaves the member out altogether, while false flags are still written.
  EXPECT_EQ(EncodeSyncResponse(true, false, nullptr), R"({"enabled":true,"selected":false})");

  const Content item{.kind = "file", .data = base::Bytes("abc"), .mime = "text/plain", .name = "a&b.txt"};
  std::string item_json;
  AppendContentJson(item_json, item);
  EXPECT_EQ(item_json, R"({"kind":"file","data":"YWJj","mime":"text/plain","name":"a\u0026b.txt"})");
  // Holds the item as finished JSON, which EncodeSyncResponse places in the body unchanged. It
  // must therefore be one complete object, as AppendContentJson writes it; quoting it again would
  // turn it into a string.
  const EncodedPending pending{item_json, 17};
  const std::string body = EncodeSyncResponse(true, true, &pending);
  EXPECT_EQ(body, R"({"enabled":true,"selected":true,"pending":{"item":)" + item_json + R"(,"version":17}})");

  // Reading the body back shows that the embedded item is still valid JSON and that the agent's
  // decoder finds item and version where the server's encoder put them.
  const auto read = DecodeSyncResponse(body);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->enabled);
  EXPECT_TRUE(read->selected);
  ASSERT_TRUE(read->pending);
  EXPECT_EQ(read->pending->item, item);
  EXPECT_EQ(read->pending->version, 17);
}

}  // namespace
}  // namespace quorel::protocol
