#include "support/network_faults_linux.h"

#include <fmt/format.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "base/core/process.h"

namespace quorel::testing {
namespace {

std::string Run(const std::string& tool, std::vector<std::string> args, std::string input = {}) {
  base::ProcessSpec command;
  command.path = tool;
  command.args = std::move(args);
  command.stdin_data = std::move(input);
  command.timeout = std::chrono::seconds(10);
  auto out = base::RunProcess(base::Context::Background(), command);
  if (!out) throw std::runtime_error(tool + ": " + out.error().Message());
  return *out;
}

// The local ports of the established connections to `port` ("ss -tnH": state, queues, local
// address:port, peer address:port).
std::set<std::string> LocalPortsOfConnectionsTo(std::uint16_t port) {
  const std::string listing =
      Run("ss", {"-tnH", "state", "established", fmt::format("( dport = :{} )", port)});
  std::set<std::string> ports;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string receive_queue, send_queue, local;
    if (fields >> receive_queue >> send_queue >> local) ports.insert(local.substr(local.rfind(':') + 1));
  }
  return ports;
}

}  // namespace

std::size_t EstablishedConnectionsTo(std::uint16_t port) { return LocalPortsOfConnectionsTo(port).size(); }

std::size_t CutConnectionsSilently(std::uint16_t port) {
  const std::set<std::string> ports = LocalPortsOfConnectionsTo(port);
  if (ports.empty()) return 0;
  std::string list;
  for (const std::string& local : ports) list += (list.empty() ? "" : ", ") + local;
  // One table per cut, each with its own name, so that cuts add up. Dropped on input only: on
  // the loopback interface every packet passes it, and a drop on output would tell the sender
  // at once, which a network that vanished never does.
  static int cuts = 0;
  const std::string table = fmt::format("cut{}", ++cuts);
  Run("nft", {"-f", "-"},
      fmt::format("table inet {0} {{\n"
                  "  chain in {{ type filter hook input priority 0; }}\n"
                  "}}\n"
                  "add rule inet {0} in tcp sport {{ {1} }} drop\n"
                  "add rule inet {0} in tcp dport {{ {1} }} drop\n",
                  table, list));
  return ports.size();
}

void CountPackets(std::uint16_t port) {
  Run("nft", {"-f", "-"},
      fmt::format("table inet counting {{\n"
                  "  counter seen {{ }}\n"
                  "  chain in {{ type filter hook input priority -1; tcp dport {0} counter name seen; "
                  "tcp sport {0} counter name seen; }}\n"
                  "}}\n",
                  port));
}

std::uint64_t PacketsCounted() {
  const std::string listing = Run("nft", {"list", "counter", "inet", "counting", "seen"});
  const auto at = listing.find("packets ", listing.find('{'));
  return at == std::string::npos ? 0 : std::stoull(listing.substr(at + 8));
}

void AnnounceAddresses(int count) {
  // Each call adds addresses not added before, so that every one is a change.
  static int added = 0;
  std::string batch;
  for (int i = 0; i < count; ++i) batch += fmt::format("addr add 127.0.9.{}/8 dev lo\n", ++added);
  Run("ip", {"-batch", "-"}, batch);
}

}  // namespace quorel::testing
