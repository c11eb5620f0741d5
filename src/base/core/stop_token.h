// A stop request shared between a source and any number of tokens, with callbacks that run when
// it is made: the standard library's stop source, token and callback in the few forms we use,
// which Apple's libc++ offers only in its experimental mode.
//
// Semantics follow the standard ones. The first RequestStop() wins and runs every registered
// callback on the requesting thread, one after another. A callback registered after the request
// runs at once on the registering thread. Destroying a StopCallback deregisters it; if its
// callback is running on another thread at that moment, the destructor waits until it has
// finished, so whatever the callback touches may be destroyed right after. A callback may destroy
// its own StopCallback.
//
// Threading: every member may be called from any thread. Sources and tokens are cheap, copyable
// handles to one shared state, which lives as long as the last handle or callback.
#pragma once

#include <functional>
#include <memory>

namespace quorel::base {

namespace internal {
struct StopState;
}  // namespace internal

class StopToken {
 public:
  // A token that no source can stop.
  StopToken() = default;

  [[nodiscard]] bool StopRequested() const noexcept;

 private:
  friend class StopSource;
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<internal::StopState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::StopState> state_;
};

class StopSource {
 public:
  StopSource();

  // Returns true for the call that made the request, false if one was made before.
  bool RequestStop() const;
  [[nodiscard]] bool StopRequested() const noexcept;
  [[nodiscard]] StopToken GetToken() const { return StopToken(state_); }

 private:
  std::shared_ptr<internal::StopState> state_;
};

// Registers `callback` with a token's state for as long as it lives. Neither copyable nor
// movable: the registration is tied to its address.
class StopCallback {
 public:
  StopCallback(const StopToken& token, std::function<void()> callback);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  friend struct internal::StopState;
  std::shared_ptr<internal::StopState> state_;
  std::function<void()> callback_;
  // Links of the state's list of waiting callbacks, guarded by the state's mutex.
  StopCallback* prev_ = nullptr;
  StopCallback* next_ = nullptr;
  bool registered_ = false;
};

}  // namespace quorel::base
