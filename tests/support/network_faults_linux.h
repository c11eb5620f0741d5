// Network faults inside a test's private network namespace (support/private_network.h), made
// with the system's tools: nft and ip (needs root, as the namespace does).
//
// Threading: one owner thread.
#pragma once

#include <cstdint>
#include <string>

namespace quorel::testing {

// Makes every TCP connection now established to `port` die silently, as after a move to
// another Wi-Fi network: each packet of those connections is dropped both ways, with no FIN
// and no RST, while new connections work. Returns how many connections it cut; throws
// std::runtime_error when the tools fail.
std::size_t CutConnectionsSilently(std::uint16_t port);

// How many TCP connections to `port` are established now.
std::size_t EstablishedConnectionsTo(std::uint16_t port);

// Counts the packets to and from `port` from now on; PacketsCounted() reads the count.
void CountPackets(std::uint16_t port);
[[nodiscard]] std::uint64_t PacketsCounted();

// Adds `count` addresses to the loopback interface (127.0.9.1, 127.0.9.2, ..., each call
// going on from where the last one stopped) in one go, so that rtnetlink announces a burst of
// changes. Throws std::runtime_error when ip fails.
void AnnounceAddresses(int count);

}  // namespace quorel::testing
