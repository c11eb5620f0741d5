// Small helpers shared by the tests: temporary directories, waiting on a condition with a
// deadline (tests never sleep to wait).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quorel::testing {

// A fresh directory under the system's temporary directory, removed with its contents when the
// object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }
  // path() + "/" + relative
  [[nodiscard]] std::string File(const std::string& relative) const;

 private:
  std::string path_;
};

// Polls `condition` until it holds or `limit` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// Path of a helper program built from tests/fakes/tools.
std::string TestTool(const std::string& name);

}  // namespace quorel::testing
