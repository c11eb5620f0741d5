// A TCP listener on 127.0.0.1 (ephemeral port) that answers every connection with the same
// fixed bytes, for replies no well-behaved server sends: garbage, a status line without a
// reason phrase, a body cut short. It first reads the request (headers and a Content-Length
// body), then writes the reply and closes the connection.
//
// Threading: one private thread serves connections one at a time; members may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/core/unique_fd.h"

namespace quorel::testing {

class RawHttpResponder {
 public:
  explicit RawHttpResponder(std::string reply);
  ~RawHttpResponder();
  RawHttpResponder(const RawHttpResponder&) = delete;
  RawHttpResponder& operator=(const RawHttpResponder&) = delete;

  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string Url() const;
  // Connections taken so far, each counted before its answer is sent.
  [[nodiscard]] std::size_t Answered() const { return answered_.load(); }

 private:
  void Serve(const base::StopToken& stop);
  void Answer(int connection) const;

  const std::string reply_;
  base::UniqueFd listener_;
  base::UniqueFd wake_read_;
  base::UniqueFd wake_write_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> answered_{0};
  base::JoiningThread thread_;
};

}  // namespace quorel::testing
