// How the process runner reports a tool ended by a signal, for the signals whose names differ
// between systems: this platform's texts. One source per platform (signal_texts_linux.cpp,
// signal_texts_macos.cpp).
#pragma once

#include <span>
#include <string_view>

namespace quorel::testing {

struct SignalText {
  int signal;
  std::string_view error;  // "signal: <name>"
};

[[nodiscard]] std::span<const SignalText> PlatformSignalTexts();

}  // namespace quorel::testing
