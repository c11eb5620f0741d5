// A stand-in for the agent that the desktop client's manager runs: it records every call and
// answers as the test scripts it.
//
// Threading: every member may be called from any thread; copies of Runner() share the record.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "desktop/agent_manager.h"
#include "desktop/settings.h"

namespace quorel::testing {

class FakeRunner {
 public:
  enum class Behaviour {
    kSucceed,              // returns nothing at once
    kFail,                 // returns the error "boom" at once
    kRunUntilCancelled,    // returns once the run's context ends
    kLingerWhenCancelled,  // returns 300 ms after the run's context ends, as an agent that ends slowly
    kRunUntilReleased,     // ignores the context and returns "late" once release() is called
  };

  explicit FakeRunner(Behaviour behaviour) : state_(std::make_shared<State>()) {
    state_->behaviour = behaviour;
  }

  [[nodiscard]] desktop::AgentRunner Runner() const {
    return [state = state_](const base::Context& ctx, desktop::Settings settings) {
      return state->Call(ctx, settings);
    };
  }

  [[nodiscard]] int Calls() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->settings.size());
  }
  [[nodiscard]] std::vector<desktop::Settings> CalledWith() const {
    const std::lock_guard lock(state_->mutex);
    return state_->settings;
  }
  [[nodiscard]] int Returned() const { return state_->returned.load(); }
  // The settings of the calls that have not returned yet.
  [[nodiscard]] std::vector<desktop::Settings> Running() const {
    const std::lock_guard lock(state_->mutex);
    return state_->running;
  }
  void Release() const {
    {
      const std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    base::Status Call(const base::Context& ctx, const desktop::Settings& given) {
      {
        const std::lock_guard lock(mutex);
        settings.push_back(given);
        running.push_back(given);
      }
      const base::Status result = Answer(ctx);
      {
        const std::lock_guard lock(mutex);
        running.erase(std::find(running.begin(), running.end(), given));
      }
      ++returned;
      return result;
    }

    base::Status Answer(const base::Context& ctx) {
      switch (behaviour) {
        case Behaviour::kSucceed:
          return {};
        case Behaviour::kFail:
          return base::Fail("boom");
        case Behaviour::kRunUntilCancelled:
          ctx.Wait();
          return base::Fail(base::Error::Cancelled());
        case Behaviour::kLingerWhenCancelled:
          ctx.Wait();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return base::Fail(base::Error::Cancelled());
        case Behaviour::kRunUntilReleased: {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return released; });
          return base::Fail("late");
        }
      }
      return {};
    }

    Behaviour behaviour{};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<desktop::Settings> settings;
    std::vector<desktop::Settings> running;
    bool released = false;
    std::atomic<int> returned{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorel::testing
