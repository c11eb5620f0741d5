// The single-instance probe: a short request to the configuration site of a client that may
// already run on this machine, which also hands it what this start was asked to do.
//
// Threading: may be called from any thread; it blocks for at most 700 milliseconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/local_ui.h"

namespace quorel::desktop {

// GET http://127.0.0.1:PORT/open?ping=1, with "&background=1" when `openConfiguration` asks the
// running client to open its page and "&server=" and the query-escaped hint when `server_hint` is
// not empty (sent as given, not trimmed). True exactly when a client answered 200 within 700 ms;
// every failure is false. Never goes through a proxy (it gives its client no proxy variables).
// `port` is for tests.
[[nodiscard]] bool NotifyExisting(bool open_configuration, std::string_view server_hint,
                                  std::uint16_t port = kLocalPort);

}  // namespace quorel::desktop
