// A thread that is asked to stop and joined when its owner lets it go: the standard library's
// joining thread in the form we use, which Apple's libc++ offers only in its experimental mode.
//
// A function that takes a StopToken receives the thread's own; RequestStop() (and destruction,
// and move-assignment over a running thread) requests that stop before joining.
//
// Threading: one owner thread calls the members; the token may be used anywhere.
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

#include "base/core/stop_token.h"

namespace quorel::base {

class JoiningThread {
 public:
  JoiningThread() = default;

  template <typename Function>
  requires(!std::is_same_v<std::remove_cvref_t<Function>, JoiningThread>) explicit JoiningThread(
      Function&& function) {
    if constexpr (std::is_invocable_v<Function, StopToken>) {
      thread_ = std::thread(std::forward<Function>(function), stop_.GetToken());
    } else {
      thread_ = std::thread(std::forward<Function>(function));
    }
  }

  JoiningThread(JoiningThread&& other) noexcept = default;
  JoiningThread& operator=(JoiningThread&& other) noexcept {
    if (this != &other) {
      StopAndJoin();
      stop_ = std::move(other.stop_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  ~JoiningThread() { StopAndJoin(); }

  bool RequestStop() const { return stop_.RequestStop(); }
  [[nodiscard]] StopToken GetStopToken() const { return stop_.GetToken(); }
  [[nodiscard]] bool Joinable() const noexcept { return thread_.joinable(); }
  void Join() { thread_.join(); }
  [[nodiscard]] std::thread::native_handle_type NativeHandle() { return thread_.native_handle(); }

 private:
  void StopAndJoin() {
    if (!thread_.joinable()) return;
    stop_.RequestStop();
    thread_.join();
  }

  StopSource stop_;
  std::thread thread_;
};

}  // namespace quorel::base
