// A TCP relay on 127.0.0.1 that forwards every connection to a target port and records all the
// bytes that pass, both ways: what an observer between the agents and the sync server sees.
//
// Ownership and threading: the relay owns its listening socket and one thread per connection
// (and one that accepts); destroying it closes them all and joins the threads. Url() and
// Traffic() may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorel::testing {

class RecordingRelay {
 public:
  explicit RecordingRelay(std::uint16_t target_port);
  ~RecordingRelay();
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  // "http://127.0.0.1:<port>" of the relay.
  [[nodiscard]] std::string Url() const;
  // Everything forwarded so far, in both directions, in the order it passed.
  [[nodiscard]] std::string Traffic() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorel::testing
