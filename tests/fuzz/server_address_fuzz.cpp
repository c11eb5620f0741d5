// The server address as the settings page and the command line take it. Validation gives none
// or one of the three server messages, and the page's hint adoption agrees with it. Above all,
// the token never travels over plain http to another computer: for every address that the
// settings or the headless transport check let through, the sync URL that the HTTP client
// would send to is read by libcurl itself, and when libcurl sees http its host is loopback.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/config.h"
#include "base/core/ascii.h"
#include "desktop/settings.h"
#include "desktop/site/local_ui.h"
#include "fuzz/fuzz_check.h"
#include "protocol/wire.h"

namespace quorel::fuzz {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> CurlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Loopback as the kernel reads the address libcurl connects to, or the name libcurl itself
// resolves to loopback.
bool IsLoopbackHost(std::string host) {
  if (base::AsciiEqualFold(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return false;
  const std::array<unsigned char, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<unsigned char, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return bytes == one || (std::equal(mapped.begin(), mapped.end(), bytes.begin()) && bytes[12] == 127);
}

// The HTTP client sends only to absolute http or https URLs with a host; others it refuses.
bool ClientWouldSend(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  return parsed &&
         (parsed->scheme_id() == boost::urls::scheme::http ||
          parsed->scheme_id() == boost::urls::scheme::https) &&
         !parsed->encoded_host().empty();
}

void CheckTokenStaysLocal(const std::string& server, const char* accepted_by) {
  // The URL of a poll, as the sync client builds it.
  const std::string url = server + fmt::format("{}?{}=1", protocol::kSyncPath, protocol::kWaitParameter);
  if (url.find('\0') != std::string::npos || !ClientWouldSend(url)) return;
  const UrlHandle handle(curl_url(), &curl_url_cleanup);
  // The flags libcurl's own transfers parse with.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return;
  }
  const auto scheme = CurlPart(handle.get(), CURLUPART_SCHEME);
  Require(scheme == "https" || scheme == "http", accepted_by);
  if (scheme == "https") return;
  const auto host = CurlPart(handle.get(), CURLUPART_HOST);
  Require(host && IsLoopbackHost(*host), accepted_by);
}

desktop::Settings Usable(std::string server) {
  desktop::Settings settings = desktop::DefaultSettings();
  settings.server = std::move(server);
  settings.token = "token";
  settings.name = "desk";
  return settings;
}

}  // namespace
}  // namespace quorel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel;
  using namespace quorel::fuzz;
  const std::string text(AsText(data, size));

  desktop::Settings settings = Usable(text);
  settings.Normalize();
  const auto valid = settings.Validate();
  if (valid) {
    CheckTokenStaysLocal(settings.server, "http from the settings goes only to loopback");
  } else {
    const std::string& message = valid.error().Message();
    Require(message == desktop::kServerRequiredMessage || message == desktop::kServerMalformedMessage ||
                message == desktop::kServerInsecureMessage,
            "only the server can fail");
  }

  desktop::Settings offered = Usable("https://before.example");
  const bool adopted = desktop::AdoptServerHint(offered, text);
  Require(adopted == Usable(text).Validate().has_value(), "a hint is adopted when it validates");
  Require(adopted ? !offered.server.ends_with('/') : offered.server == "https://before.example",
          "an adopted hint loses its trailing slashes; a refused one changes nothing");

  std::string headless = text;
  while (headless.ends_with('/')) headless.pop_back();
  if (agent::CheckTokenTransport(headless)) {
    CheckTokenStaysLocal(headless, "http from the command line goes only to loopback");
  }
  return 0;
}
