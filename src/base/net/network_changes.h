// Tells when connections made earlier are likely dead: the computer's network may have changed
// (a link went up or down, an address or a default route came or went) or the computer woke
// from sleep.
//
// Sources: on Linux, rtnetlink's announcements and logind's PrepareForSleep(false) on the
// system bus; on macOS, the system configuration's global IPv4/IPv6 state and the power
// manager's wake notice. A source that cannot be used here (no system bus, say) is skipped
// without a word: the caller still notices dead connections, only later.
//
// Threading: the callback runs on the watcher's private threads, possibly two at once, and
// never once the destructor has returned. It must be thread-safe and quick, and must not
// destroy the watcher.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace quorel::base {

// What was noticed, for a log line: kNetworkChanged or kWokeUp.
using NetworkChangeCallback = std::function<void(std::string_view what)>;

inline constexpr std::string_view kNetworkChanged = "network changed";
inline constexpr std::string_view kWokeUp = "woke from sleep";

class NetworkChangeWatcher {
 public:
  // Starts watching at once.
  explicit NetworkChangeWatcher(NetworkChangeCallback callback);
  ~NetworkChangeWatcher();
  NetworkChangeWatcher(const NetworkChangeWatcher&) = delete;
  NetworkChangeWatcher& operator=(const NetworkChangeWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::base
