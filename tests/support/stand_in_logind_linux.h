// A private system bus (dbus-daemon with a configuration of its own, in a temporary directory)
// on which the test plays logind: it owns org.freedesktop.login1 and sends PrepareForSleep.
// Point a process at it with Environment() (DBUS_SYSTEM_BUS_ADDRESS).
//
// The constructor returns once the bus accepts connections and the name is owned, and throws
// std::runtime_error otherwise. Destruction ends the bus daemon.
// Threading: one owner thread.
#pragma once

#include <memory>
#include <string>

#include "support/display.h"
#include "support/test_support.h"

namespace quorel::testing {

class StandInLogind {
 public:
  StandInLogind();
  ~StandInLogind();
  StandInLogind(const StandInLogind&) = delete;
  StandInLogind& operator=(const StandInLogind&) = delete;

  // "DBUS_SYSTEM_BUS_ADDRESS=unix:path=..."
  [[nodiscard]] std::string Environment() const;
  // How many connections other than the daemon's and ours are on the bus (the name is asked
  // of the bus itself), so that a test can wait for its peers to listen.
  [[nodiscard]] int Peers() const;
  // Sends PrepareForSleep(going_to_sleep) as logind does.
  void PrepareForSleep(bool going_to_sleep) const;

 private:
  TempDir dir_;
  std::string address_;
  ChildProcess daemon_;
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quorel::testing
