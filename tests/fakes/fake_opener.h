// Stands in for the system's URL opener while it lives: a script named `xdg-open` (and `open`)
// first on PATH that appends each URL it is given, one per line, to a file. Nothing reaches a
// real browser.
//
// Threading: construct and destroy on the test's main thread before and after any task that
// starts processes (it changes PATH); urls() may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorel::testing {

class FakeOpener {
 public:
  FakeOpener();

  // URLs opened so far, in order.
  [[nodiscard]] std::vector<std::string> urls() const;
  // Waits until at least `count` URLs have been opened.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  std::string log_;
  ScopedEnv path_;
};

}  // namespace quorel::testing
