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

bool ContentTextsAreValid(const protocol::Content& content) {
  return IsValidUtf8(content.Kind) && IsValidUtf8(content.Text) && IsValidUtf8(content.MIME) &&
         IsValidUtf8(content.Name);
}

std::string ContentJson(const protocol::Content& content) {
  std::string json;
  protocol::appendContentJson(json, content);
  Require(json.size() == protocol::contentJsonSize(content),
          "protocol::contentJsonSize matches protocol::appendContentJson");
  return json;
}

void CheckResponse(std::string_view body) {
  const auto response = protocol::decodeSyncResponse(body);
  if (!response) {
    Require(!response.error().message().empty(), "a decoding error has a message");
    return;
  }
  const auto& pending = response->Pending;
  if (!pending) return;
  Require(IsValidUtf8(pending->Content), "pending content text is valid UTF-8");
  if (!pending->Item) return;
  Require(ContentTextsAreValid(*pending->Item), "pending item texts are valid UTF-8");

  const std::string item_json = ContentJson(*pending->Item);
  const protocol::EncodedPending encoded{.item_json = item_json, .version = pending->Version};
  const auto again = protocol::decodeSyncResponse(
      protocol::encodeSyncResponse(response->Enabled, response->Selected, &encoded));
  Require(again.has_value(), "an encoded response decodes");
  Require(again->Enabled == response->Enabled && again->Selected == response->Selected,
          "enabled and selected survive a round trip");
  Require(
      again->Pending && again->Pending->Item == pending->Item && again->Pending->Version == pending->Version,
      "the pending item survives a round trip");
}

void CheckRequest(std::string_view body) {
  const auto request = protocol::decodeSyncRequest(body);
  if (!request) return;
  Require(!request->AcknowledgedVersion || *request->AcknowledgedVersion != 0,
          "an acknowledged version is never zero");
  Require(IsValidUtf8(request->ID) && IsValidUtf8(request->Name) && IsValidUtf8(request->Platform) &&
              IsValidUtf8(request->ClipboardHash),
          "request texts are valid UTF-8");
  if (request->Clipboard)
    Require(ContentTextsAreValid(*request->Clipboard), "clipboard texts are valid UTF-8");

  const std::string encoded = protocol::encodeSyncRequest(*request);
  // The widest growth: "<", one byte, is written as the six bytes \u003c.
  Require(encoded.size() <= 6 * body.size() + 256, "re-encoding grows a request at most sixfold");
  const auto again = protocol::decodeSyncRequest(encoded);
  Require(again.has_value(), "an encoded request decodes");
  Require(again->ID == request->ID && again->Name == request->Name && again->Platform == request->Platform &&
              again->Priority == request->Priority && again->Clipboard == request->Clipboard &&
              again->ClipboardHash == request->ClipboardHash &&
              again->ClipboardChanged == request->ClipboardChanged &&
              again->AcknowledgedVersion == request->AcknowledgedVersion &&
              again->SupportsBinary == request->SupportsBinary,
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
