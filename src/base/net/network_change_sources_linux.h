// The Linux sources of NetworkChangeWatcher, each run on a thread of its own until `ctx` ends.
// Both return at once, silently, when their source cannot be used.
#pragma once

#include "base/core/context.h"
#include "base/net/network_changes.h"

namespace quorel::base {

// rtnetlink: links going up or down, addresses and default routes added or removed.
void WatchRoutingChanges(const Context& ctx, const NetworkChangeCallback& callback);

// logind's PrepareForSleep(false) on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket), from the owner of org.freedesktop.login1 only.
void WatchLogindWakeUps(const Context& ctx, const NetworkChangeCallback& callback);

}  // namespace quorel::base
