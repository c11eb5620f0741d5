// A plain TCP client on 127.0.0.1 for what a well-behaved HTTP client never does: a missing or
// doubled Host header, headers sent too slowly, connections held open and idle.
//
// Threading: one object per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/unique_fd.h"

namespace quorel::testing {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);

  [[nodiscard]] bool Connected() const { return connected_; }
  void Send(std::string_view bytes) const;
  // Closes this end at once.
  void Close() { fd_.Reset(); }
  // Reads until `marker` has arrived, the peer closed or `limit` passed; returns all received.
  std::string ReadUntil(std::string_view marker, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads one whole answer (headers and a Content-Length body) and removes it from what was
  // received; empty when none arrived within `limit`.
  std::string ReadAnswer(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True once the server has closed the connection, waiting at most `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit);

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace quorel::testing
