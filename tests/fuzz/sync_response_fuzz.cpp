// The sync bodies as read from the network: the response the agent reads from the server, and
// the request the reference server reads from agents. A body either fails to decode or gives
// a record with valid UTF-8 texts that survives being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "protocol/wire.h"

namespace quorel::fuzz {
namespace {

// Each input is tried whole as a response and then as a request, and neither check depends on the
// other's outcome. Both decode the body, check the texts that came out, encode the record and
// decode it again to compare the fields. The response check reaches the encoder only when an item
// is pending; ContentJson writes that item first, and the response encoder receives it ready made.
bool ContentTextsAreValid(const protocol::Content& content) {
  return IsValidUtf8(content.kind) && IsValidUtf8(content.text) && IsValidUtf8(content.mime) &&
         IsValidUtf8(content.name);
}

std::string ContentJson(const protocol::Content& content) {
  std::string json;
  // The string starts empty, so its size is exactly what was appended, and a size function that
  // disagrees with the writer by one byte fails.
  protocol::AppendContentJson(json, content);
  Require(json.size() == protocol::ContentJsonSize(content),
          "protocol::contentJsonSize matches protocol::appendContentJson");
  return json;
}

void CheckResponse(std::string_view body) {
  const auto response = protocol::DecodeSyncResponse(body);
  if (!response) {
    Require(!response.error().Message().empty(), "a decoding error has a message");
    return;
  }
  const auto& pending = response->pending;
  if (!pending) return;
  Require(IsValidUtf8(pending->content), "pending content text is valid UTF-8");
  if (!pending->item) return;
  Require(ContentTextsAreValid(*pending->item), "pending item texts are valid UTF-8");

  const std::string item_json = ContentJson(*pending->item);
  // Only the item's JSON and the version are handed over, so pending->content is checked as UTF-8
  // above but not compared after the round trip. item_json is a named local, so it outlives the
  // encoding call.
  const protocol::EncodedPending encoded{.item_json = item_json, .version = pending->version};
  const auto again = protocol::DecodeSyncResponse(
      protocol::EncodeSyncResponse(response->enabled, response->selected, &encoded));
  Require(again.has_value(), "an encoded response decodes");
  Require(again->enabled == response->enabled && again->selected == response->selected,
          "enabled and selected survive a round trip");
  // again->pending is tested first because the comparisons after it dereference it.
  Require(
      again->pending && again->pending->item == pending->item && again->pending->version == pending->version,
      "the pending item survives a round trip");
}

void CheckRequest(std::string_view body) {
  const auto request = protocol::DecodeSyncRequest(body);
  if (!request) return;
  // The version may be absent, but one that is present must not be zero.
  Require(!request->acknowledged_version || *request->acknowledged_version != 0,
          "an acknowledged version is never zero");
  Require(IsValidUtf8(request->id) && IsValidUtf8(request->name) && IsValidUtf8(request->platform) &&
              IsValidUtf8(request->clipboard_hash),
          "request texts are valid UTF-8");
  if (request->clipboard)
    Require(ContentTextsAreValid(*request->clipboard), "clipboard texts are valid UTF-8");

  // The bound below is taken from the body as received, not from the decoded record: a 100-byte
  // body may give at most 856 bytes. The fixed 256 leaves room for the parts written even when the
  // body is very short.
  const std::string encoded = protocol::EncodeSyncRequest(*request);
  // The widest growth: "<", one byte, is written as the six bytes \u003c.
  Require(encoded.size() <= 6 * body.size() + 256, "re-encoding grows a request at most sixfold");
  const auto again = protocol::DecodeSyncRequest(encoded);
  Require(again.has_value(), "an encoded request decodes");
  // Fields are compared one by one, so a field added to the request is covered only once it is
  // listed here too.
  Require(again->id == request->id && again->name == request->name && again->platform == request->platform &&
              again->priority == request->priority && again->clipboard == request->clipboard &&
              again->clipboard_hash == request->clipboard_hash &&
              again->clipboard_changed == request->clipboard_changed &&
              again->acknowledged_version == request->acknowledged_version &&
              again->supports_binary == request->supports_binary,
          "a request survives a round trip");
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = quorel::fuzz::AsText(data, size);
  quorel::fuzz::CheckResponse(body);
  quorel::fuzz::CheckRequest(body);
  return 0;
}
