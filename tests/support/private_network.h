// A network of the test process's own: a fresh network namespace with only its loopback
// interface, up. Tests of whole desktop processes need it, because the product always listens
// on 127.0.0.1:48418: in their own namespaces they can neither meet each other nor a client
// that runs on the machine. Needs root (CI runs as root).
//
// Threading: call from the test's main thread before it starts any thread or process; those
// started afterwards inherit the namespace.
#pragma once

#include <string>

namespace quorel::testing {

// Moves this process into its own network namespace; an empty text on success, else why not.
[[nodiscard]] std::string EnterPrivateNetwork();

}  // namespace quorel::testing
