/*
 * Gives the Linux wording for SIGABRT and SIGTRAP from a static table, so the returned span stays
 * valid.
 */
#include <signal.h>

#include <array>

#include "support/signal_texts.h"

namespace quorel::testing {

std::span<const SignalText> PlatformSignalTexts() {
  static constexpr std::array<SignalText, 2> kTexts{{
      {SIGABRT, "signal: aborted"},
      {SIGTRAP, "signal: trace/breakpoint trap"},
  }};
  return kTexts;
}

}  // namespace quorel::testing
