#include "base/core/interrupt_scope.h"

#include <pthread.h>
#include <signal.h>

namespace quorel::base {
namespace {

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

InterruptScope::InterruptScope(const Context& parent) : scope_(parent) {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = JoiningThread([this, set](StopToken stop) {
    while (!stop.StopRequested()) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0 && !stop.StopRequested()) scope_.Cancel();
    }
  });
}

InterruptScope::~InterruptScope() {
  watcher_.RequestStop();
  // Wakes the watcher out of sigwait; it sees the stop request and ends.
  pthread_kill(watcher_.NativeHandle(), SIGTERM);
  watcher_.Join();
}

}  // namespace quorel::base
