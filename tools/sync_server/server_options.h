// The sync server's command line: flags, the token variable, and their checks. The result is
// everything the server needs to start; nothing here opens files or sockets.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/net/http_server.h"
#include "sync_server/sync_service.h"

namespace quorel::tools {

inline constexpr std::string_view kTokensVariable = "QUOREL_SERVER_TOKENS";
inline constexpr std::string_view kDefaultListen = "127.0.0.1:48419";

struct ServerOptions {
  base::HttpServerOptions http;  // address, port, limits
  // Both set: serve TLS with this PEM certificate chain and private key.
  std::string tls_cert;
  std::string tls_key;
  ServiceSettings service;
};

// -h and the like: the text to print on standard output, then exit 0.
struct HelpText {
  std::string text;
};
// A malformed command line: one line saying what is wrong, then the listing; exit 2.
struct UsageError {
  std::string message;
  std::string usage;
};
using OptionsOutcome = std::variant<ServerOptions, HelpText, UsageError>;

// `args` are the arguments after the program name; `tokens_variable` the value of
// QUOREL_SERVER_TOKENS (empty when unset), used when no -token flag is given.
[[nodiscard]] OptionsOutcome ParseServerOptions(std::string program, const std::vector<std::string>& args,
                                                std::string_view tokens_variable);

// "address:port" or "[ipv6]:port" into the server options; the error says what is wrong.
[[nodiscard]] base::Status ParseListenAddress(std::string_view text, base::HttpServerOptions& http);

// Items of a comma-separated list, trimmed, empty ones left out.
[[nodiscard]] std::vector<std::string> SplitList(std::string_view text);

}  // namespace quorel::tools
