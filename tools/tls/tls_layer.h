// TLS for the HTTP server, for the reference sync server and the tests' servers. It lives
// outside the product's libraries because it needs OpenSSL, which the agent does without: it
// speaks TLS only as a client, through the system's libcurl.
//
// Ownership: the layer is shared by the servers given it and their connections.
// Threading: immutable once made; any thread.
#pragma once

#include <memory>
#include <string>

#include "base/core/error.h"
#include "base/net/http_server.h"

namespace quorel::tools {

// A layer that serves TLS 1.2 and later with the PEM certificate chain and private key in these
// files. Errors: "load TLS certificate: <reason>".
[[nodiscard]] base::Result<std::shared_ptr<const base::ConnectionLayer>> TlsLayer(
    const std::string& cert_file, const std::string& key_file);

}  // namespace quorel::tools
