/*
 * Returns a fixed reason, never the empty text that means success.
 */
#include "support/private_network.h"

namespace quorel::testing {

std::string EnterPrivateNetwork() { return "macOS has no network namespaces"; }

}  // namespace quorel::testing
