/*
 * Gives the macOS wording for SIGABRT and SIGTRAP from a static table, so the returned span stays
 * valid.
 */
#include <signal.h>

#include <array>

#include "support/signal_texts.h"

namespace quorel::testing {

std::span<const SignalText> platform_signal_texts() {
  static constexpr std::array<SignalText, 2> texts{{
      {SIGABRT, "signal: abort trap"},
      {SIGTRAP, "signal: trace/BPT trap"},
  }};
  return texts;
}

}  // namespace quorel::testing
