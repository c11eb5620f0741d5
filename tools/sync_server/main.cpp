// quorel-sync-server: the reference sync server. See `quorel-sync-server -help`.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/core/interrupt_scope.h"
#include "base/core/log.h"
#include "base/net/net_address.h"
#include "sync_server/server_options.h"
#include "sync_server/sync_service.h"
#include "tls/tls_layer.h"

namespace {

using namespace quorel;

// How long polls in progress get to be answered when the server stops.
constexpr auto kShutdownGrace = std::chrono::seconds(5);

// Every held poll keeps a connection open. macOS refuses a soft limit above its OPEN_MAX (10240)
// whatever the hard limit says, and that many connections is plenty for a reference server.
constexpr rlim_t kOpenFileCeiling = 10240;

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min(limit.rlim_max, kOpenFileCeiling);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::string BaseUrl(const tools::ServerOptions& options, std::uint16_t port) {
  const std::string& address = options.http.address;
  const bool ipv6 = address.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", options.tls_cert.empty() ? "http" : "https", ipv6 ? "[" : "", address,
                     ipv6 ? "]" : "", port);
}

int Serve(const tools::ServerOptions& options) {
  // Before any other thread starts, so that every thread leaves the signals to it.
  base::InterruptScope interrupt(base::Context::Background());
  tools::SyncService service(options.service);
  base::HttpServerOptions http = options.http;
  if (!options.tls_cert.empty()) {
    auto layer = tools::TlsLayer(options.tls_cert, options.tls_key);
    if (!layer) {
      base::Logf("{}", layer.error().Message());
      return 1;
    }
    http.layer = std::move(*layer);
  }
  // Requests without a valid token are refused before their bodies are read.
  http.header_check = [&service](const base::ServerRequest& head) { return service.CheckHead(head); };
  auto server = base::HttpServer::Start(std::move(http),
                                        [&service](base::ServerRequest request, base::Responder responder) {
                                          service.Handle(std::move(request), std::move(responder));
                                        });
  if (!server) {
    base::Logf("{}", server.error().Message());
    return 1;
  }
  base::Logf("Quorel sync server listening on {} (state is kept in memory only)",
             BaseUrl(options, (*server)->Port()));
  if (options.tls_cert.empty() && !base::IsLoopback(options.http.address)) {
    base::LogLine(
        "warning: serving plain HTTP beyond this computer; tokens and clipboards travel unencrypted");
  }
  interrupt.GetContext().Wait();
  base::LogLine("Quorel sync server stopping");
  service.ReleaseAll();
  (*server)->Shutdown(base::Clock::now() + kShutdownGrace);
  server->reset();
  base::LogLine("Quorel sync server stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* tokens = std::getenv(tools::kTokensVariable.data());
  auto outcome =
      tools::ParseServerOptions(argc > 0 ? argv[0] : "quorel-sync-server", args, tokens ? tokens : "");
  if (const auto* help = std::get_if<tools::HelpText>(&outcome)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<tools::UsageError>(&outcome)) {
    std::fprintf(stderr, "%s\n%s", error->message.c_str(), error->usage.c_str());
    return 2;
  }
  return Serve(std::get<tools::ServerOptions>(outcome));
}
