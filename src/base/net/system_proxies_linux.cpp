#include "base/net/system_proxies.h"

namespace quorel::base {

// Linux desktops keep proxies in the environment, which the caller reads first.
SystemProxySettings ReadSystemProxySettings() { return {}; }

}  // namespace quorel::base
