/*
 * Implements the temporary directory, the polling wait and the tool path lookup that the other
 * test helpers build on.
 */
#include "support/test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quorel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, hence the writable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& relative) const { return path_ + "/" + relative; }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    // One last check, so a condition that came true during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string TestTool(const std::string& name) { return std::string(QUOREL_TEST_TOOLS_DIR) + "/" + name; }

}  // namespace quorel::testing
