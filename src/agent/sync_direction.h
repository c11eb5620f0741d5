// Which ways a device syncs: both ways, send only (local copies are uploaded, nothing is
// received) or receive only (items of other devices are written, the local clipboard is never
// read). QUOREL_DIRECTION, the settings file and the configuration form name them with the same
// words. Pure functions.
#pragma once

#include <string_view>

#include "base/core/error.h"

namespace quorel::agent {

enum class SyncDirection { kBoth, kSendOnly, kReceiveOnly };

// "both", "send" or "receive".
[[nodiscard]] std::string_view SyncDirectionName(SyncDirection direction);

// The direction named `name` exactly (no trimming, no case folding). Error:
// "sync direction must be "both", "send" or "receive", not <name quoted>".
[[nodiscard]] base::Result<SyncDirection> ParseSyncDirection(std::string_view name);

// Whether a run uploads local copies, and whether it receives other devices' items.
[[nodiscard]] constexpr bool Sends(SyncDirection direction) {
  return direction != SyncDirection::kReceiveOnly;
}
[[nodiscard]] constexpr bool Receives(SyncDirection direction) {
  return direction != SyncDirection::kSendOnly;
}

}  // namespace quorel::agent
