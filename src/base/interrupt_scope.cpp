#include "base/interrupt_scope.h"

#include <pthread.h>
#include <signal.h>

namespace quorel::base {
namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

InterruptScope::InterruptScope(const Context& parent) : scope_(parent) {
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::jthread([this, set](std::stop_token stop) {
    while (!stop.stop_requested()) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0 && !stop.stop_requested()) scope_.cancel();
    }
  });
}

InterruptScope::~InterruptScope() {
  watcher_.request_stop();
  // Wakes the watcher out of sigwait; it sees the stop request and ends.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
}

}  // namespace quorel::base
