// One HTTP exchange with a server on this machine for the tests of the local configuration
// site: never through a proxy, redirects not followed, the answer kept whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/net/http_message.h"

namespace quorel::testing {

struct PageReply {
  int status = 0;  // 0: no answer (the error is in `body`)
  base::HeaderList headers;
  std::string body;

  [[nodiscard]] std::string Header(std::string_view name) const;
};

// Sends `request` (the whole request text, sent as it is: no path normalisation, any Host) on a
// fresh connection to 127.0.0.1:`port` and reads one answer; status 0 when none arrived.
[[nodiscard]] PageReply RawFetch(std::uint16_t port, std::string_view request);

[[nodiscard]] PageReply Fetch(const std::string& method, const std::string& url,
                              base::HeaderList headers = {}, std::string body = {});

}  // namespace quorel::testing
