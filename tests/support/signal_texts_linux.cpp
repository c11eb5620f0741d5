#include <signal.h>

#include <array>

#include "support/signal_texts.h"

namespace quorel::testing {

std::span<const SignalText> platform_signal_texts() {
  static constexpr std::array<SignalText, 2> texts{{
      {SIGABRT, "signal: aborted"},
      {SIGTRAP, "signal: trace/breakpoint trap"},
  }};
  return texts;
}

}  // namespace quorel::testing
