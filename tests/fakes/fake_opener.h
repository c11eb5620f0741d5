// Stands in for the system's URL opener while it lives: a script named `xdg-open` (and `open`)
// that appends each URL it is given, one per line, to a file. An opener started with
// environment() finds it first on its PATH; nothing reaches a real browser.
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/core/environment.h"
#include "support/test_support.h"

namespace quorel::testing {

class FakeOpener {
 public:
  FakeOpener();

  // This process's PATH with the script's directory in front.
  [[nodiscard]] const base::Environment& Environment() const { return environment_; }

  // The directory of the script and its record.
  [[nodiscard]] const std::string& Directory() const { return dir_.Path(); }
  // URLs opened so far, in order.
  [[nodiscard]] std::vector<std::string> Urls() const;
  // Waits until at least `count` URLs have been opened.
  bool WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  std::string log_;
  base::Environment environment_;
};

}  // namespace quorel::testing
