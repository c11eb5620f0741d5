#include "desktop/agent_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/joining_thread.h"
#include "base/core/log.h"
#include "support/log_capture.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::wait_until;

// A stand-in for the agent: records every call and answers as the test scripts it.
class FakeRunner {
 public:
  enum class Behaviour {
    succeed,            // returns nothing at once
    fail,               // returns the error "boom" at once
    runUntilCancelled,  // returns once the run's context ends
    runUntilReleased,   // ignores the context and returns "late" once release() is called
  };

  explicit FakeRunner(Behaviour behaviour) : state_(std::make_shared<State>()) {
    state_->behaviour = behaviour;
  }

  [[nodiscard]] AgentRunner runner() const {
    return
        [state = state_](const base::Context& ctx, Settings settings) { return state->call(ctx, settings); };
  }

  [[nodiscard]] int calls() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->settings.size());
  }
  [[nodiscard]] std::vector<Settings> settings() const {
    const std::lock_guard lock(state_->mutex);
    return state_->settings;
  }
  [[nodiscard]] int returned() const { return state_->returned.load(); }
  // The settings of the calls that have not returned yet.
  [[nodiscard]] std::vector<Settings> running() const {
    const std::lock_guard lock(state_->mutex);
    return state_->running;
  }
  void release() const {
    {
      const std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    base::Status call(const base::Context& ctx, const Settings& given) {
      {
        const std::lock_guard lock(mutex);
        settings.push_back(given);
        running.push_back(given);
      }
      const base::Status result = answer(ctx);
      {
        const std::lock_guard lock(mutex);
        running.erase(std::find(running.begin(), running.end(), given));
      }
      ++returned;
      return result;
    }

    base::Status answer(const base::Context& ctx) {
      switch (behaviour) {
        case Behaviour::succeed:
          return {};
        case Behaviour::fail:
          return base::fail("boom");
        case Behaviour::runUntilCancelled:
          ctx.wait();
          return base::fail(base::Error::cancelled());
        case Behaviour::runUntilReleased: {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return released; });
          return base::fail("late");
        }
      }
      return {};
    }

    Behaviour behaviour{};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Settings> settings;
    std::vector<Settings> running;
    bool released = false;
    std::atomic<int> returned{0};
  };
  std::shared_ptr<State> state_;
};

Settings settingsWithToken(const std::string& token) {
  Settings settings = quorel::testing::workingSettings();
  settings.Token = token;
  return settings;
}

std::vector<std::string> queuedTexts(base::Channel<std::string>& queue) {
  std::vector<std::string> texts;
  while (auto text = queue.try_receive()) texts.push_back(*text);
  return texts;
}

// The next `count` status texts offered to the queue, waiting for each up to a deadline.
std::vector<std::string> nextTexts(base::Channel<std::string>& queue, int count) {
  std::vector<std::string> texts;
  const auto deadline = base::Clock::now() + 10s;
  for (int i = 0; i < count; ++i) {
    auto received = queue.receive(base::Context::background(), deadline);
    if (received.status != base::Received<std::string>::Status::value) break;
    texts.push_back(*received.value);
  }
  return texts;
}

// Destroys the manager, which joins every run task, on another thread; false when that does
// not finish in time (a task still waiting for a timer or a runner).
bool destroyPromptly(std::shared_ptr<agentManager>& manager) {
  auto done = std::async(std::launch::async, [owned = std::move(manager)]() mutable { owned.reset(); });
  return done.wait_for(10s) == std::future_status::ready;
}

// The status texts exactly as the menu shows them.
const std::string kConnecting = "\xE6\xAD\xA3\xE5\x9C\xA8\xE8\xBF\x9E\xE6\x8E\xA5\xE2\x80\xA6";  // 正在连接…
const std::string kRunning = "同步运行中";
const std::string kRetrying = "连接中断\xEF\xBC\x8C正在重试\xE2\x80\xA6";  // 连接中断，正在重试…

TEST(AgentManagerTest, StartsIdle) {
  FakeRunner fake(FakeRunner::Behaviour::succeed);
  auto manager = newAgentManager(base::Context::background(), fake.runner());
  EXPECT_EQ(manager->Status(), "\xE6\xAD\xA3\xE5\x9C\xA8\xE5\x90\xAF\xE5\x8A\xA8\xE2\x80\xA6");  // 正在启动…
  EXPECT_EQ(manager->Settings(), Settings{});
  // What the desktop run shows instead while its settings are incomplete.
  EXPECT_EQ(kStatusNeedsConfiguration, "需要完成配置");
  manager->Close();
  manager->Close();
  EXPECT_EQ(manager->Status(), "正在启动…");
  EXPECT_EQ(manager->statusChanged()->size(), 0u);
  EXPECT_EQ(manager->settingsChanged()->size(), 0u);
  EXPECT_EQ(fake.calls(), 0);
}

TEST(AgentManagerTest, SucceedingRunnerAlternatesSilently) {
  const LogCapture log;
  FakeRunner fake(FakeRunner::Behaviour::succeed);
  auto manager = newAgentManager(base::Context::background(), fake.runner(), 1ms);
  const Settings settings = settingsWithToken("a");
  manager->Start(settings);
  const auto texts = nextTexts(*manager->statusChanged(), 7);
  EXPECT_EQ(texts, (std::vector<std::string>{kConnecting, kRunning, kRetrying, kRunning, kRetrying, kRunning,
                                             kRetrying}));
  ASSERT_TRUE(destroyPromptly(manager));
  EXPECT_GE(fake.calls(), 3);
  for (const Settings& given : fake.settings()) EXPECT_EQ(given, settings);
  EXPECT_TRUE(log.lines().empty());
}

TEST(AgentManagerTest, FailingRunnerLogsEachAttempt) {
  const LogCapture log;
  FakeRunner fake(FakeRunner::Behaviour::fail);
  auto manager = newAgentManager(base::Context::background(), fake.runner(), 1ms);
  manager->Start(settingsWithToken("a"));
  EXPECT_EQ(nextTexts(*manager->statusChanged(), 5),
            (std::vector<std::string>{kConnecting, kRunning, kRetrying, kRunning, kRetrying}));
  manager->Close();
  ASSERT_TRUE(destroyPromptly(manager));
  const auto lines = log.lines();
  // Each return while the run was current is logged once; the last may have come after Close.
  EXPECT_GE(lines.size(), 2u);
  EXPECT_LE(static_cast<int>(lines.size()), fake.returned());
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(" agent stopped: boom\n")) << line;
}

TEST(AgentManagerTest, StartDuringTheRetryWaitEndsTheOldRunAtOnce) {
  const LogCapture log;
  FakeRunner first(FakeRunner::Behaviour::fail);
  FakeRunner second(FakeRunner::Behaviour::runUntilCancelled);
  std::atomic<int> run{0};
  const AgentRunner runner = [&, a = first.runner(), b = second.runner()](const base::Context& ctx,
                                                                          Settings settings) {
    return run.load() == 0 ? a(ctx, settings) : b(ctx, settings);
  };
  auto manager = newAgentManager(base::Context::background(), runner, std::chrono::hours(1));
  manager->Start(settingsWithToken("a"));
  ASSERT_TRUE(wait_until([&] { return manager->Status() == kRetrying; }));
  run = 1;
  manager->Start(settingsWithToken("b"));
  ASSERT_TRUE(wait_until([&] { return second.calls() == 1; }));
  EXPECT_EQ(queuedTexts(*manager->statusChanged()),
            (std::vector<std::string>{kConnecting, kRunning, kRetrying, kConnecting, kRunning}));
  EXPECT_EQ(manager->Settings().Token, "b");
  EXPECT_EQ(second.settings().at(0).Token, "b");

  // The first run's task is not waiting out its hour: destruction joins it at once.
  ASSERT_TRUE(destroyPromptly(manager));
  EXPECT_EQ(first.calls(), 1);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(AgentManagerTest, SupersededRunStaysSilent) {
  const LogCapture log;
  FakeRunner first(FakeRunner::Behaviour::runUntilReleased);
  FakeRunner second(FakeRunner::Behaviour::runUntilCancelled);
  std::atomic<int> run{0};
  const AgentRunner runner = [&, a = first.runner(), b = second.runner()](const base::Context& ctx,
                                                                          Settings settings) {
    return run.load() == 0 ? a(ctx, settings) : b(ctx, settings);
  };
  auto manager = newAgentManager(base::Context::background(), runner, 1ms);
  manager->Start(settingsWithToken("a"));
  ASSERT_TRUE(wait_until([&] { return first.calls() == 1; }));
  run = 1;
  manager->Start(settingsWithToken("b"));
  ASSERT_TRUE(wait_until([&] { return second.calls() == 1; }));

  // The old runner returns an error only now, while the new run is going on.
  first.release();
  ASSERT_TRUE(wait_until([&] { return first.returned() == 1; }));
  const auto channel = manager->statusChanged();
  ASSERT_TRUE(destroyPromptly(manager));
  EXPECT_EQ(queuedTexts(*channel), (std::vector<std::string>{kConnecting, kRunning, kConnecting, kRunning}));
  EXPECT_EQ(first.calls(), 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(AgentManagerTest, CloseCutsTheRetryWait) {
  FakeRunner fake(FakeRunner::Behaviour::succeed);
  // The real pause: the test only passes when Close does not wait it out.
  auto manager = newAgentManager(base::Context::background(), fake.runner());
  manager->Start(settingsWithToken("a"));
  ASSERT_TRUE(wait_until([&] { return manager->Status() == kRetrying; }));
  const auto started = base::Clock::now();
  manager->Close();
  const auto channel = manager->statusChanged();
  ASSERT_TRUE(destroyPromptly(manager));
  EXPECT_LT(base::Clock::now() - started, kAgentRetryDelay);
  EXPECT_EQ(fake.calls(), 1);
  EXPECT_EQ(queuedTexts(*channel), (std::vector<std::string>{kConnecting, kRunning, kRetrying}));
}

TEST(AgentManagerTest, CloseEndsTheRunAndKeepsTheStatus) {
  const LogCapture log;
  FakeRunner fake(FakeRunner::Behaviour::runUntilCancelled);
  auto manager = newAgentManager(base::Context::background(), fake.runner(), 1ms);
  manager->Start(settingsWithToken("a"));
  ASSERT_TRUE(wait_until([&] { return fake.calls() == 1; }));
  manager->Close();
  ASSERT_TRUE(wait_until([&] { return fake.returned() == 1; }));
  manager->Close();
  EXPECT_EQ(manager->Status(), kRunning);

  // A later Start runs again as usual.
  manager->Start(settingsWithToken("b"));
  ASSERT_TRUE(wait_until([&] { return fake.calls() == 2; }));
  EXPECT_EQ(fake.settings().at(1).Token, "b");
  ASSERT_TRUE(destroyPromptly(manager));
  EXPECT_TRUE(log.lines().empty());
}

TEST(AgentManagerTest, EndOfTheRootContextEndsTheRun) {
  const LogCapture log;
  base::CancelScope root(base::Context::background());
  FakeRunner fake(FakeRunner::Behaviour::runUntilCancelled);
  auto manager = newAgentManager(root.context(), fake.runner(), 1ms);
  manager->Start(settingsWithToken("a"));
  ASSERT_TRUE(wait_until([&] { return fake.calls() == 1; }));
  root.cancel();
  ASSERT_TRUE(wait_until([&] { return fake.returned() == 1; }));
  ASSERT_TRUE(destroyPromptly(manager));
  EXPECT_EQ(fake.calls(), 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(AgentManagerTest, FullQueuesKeepTheFirstValuesAndNeverBlock) {
  FakeRunner fake(FakeRunner::Behaviour::succeed);
  auto manager = newAgentManager(base::Context::background(), fake.runner());
  std::vector<std::string> texts;
  std::vector<Settings> settings;
  for (int i = 0; i < 12; ++i) {
    texts.push_back("status " + std::to_string(i));
    manager->SetStatus(texts.back());
    settings.push_back(settingsWithToken("t" + std::to_string(i)));
    manager->SetSettings(settings.back());
  }
  EXPECT_EQ(manager->Status(), texts.back());
  EXPECT_EQ(manager->Settings(), settings.back());
  EXPECT_EQ(queuedTexts(*manager->statusChanged()),
            std::vector<std::string>(texts.begin(), texts.begin() + 8));
  std::vector<Settings> published;
  while (auto value = manager->settingsChanged()->try_receive()) published.push_back(*value);
  EXPECT_EQ(published, std::vector<Settings>(settings.begin(), settings.begin() + 4));
  EXPECT_EQ(fake.calls(), 0);
}

TEST(AgentManagerTest, SetSettingsDoesNotRestartTheRun) {
  FakeRunner fake(FakeRunner::Behaviour::succeed);
  auto manager = newAgentManager(base::Context::background(), fake.runner(), 1ms);
  const Settings started = settingsWithToken("a");
  manager->Start(started);
  ASSERT_TRUE(wait_until([&] { return fake.calls() >= 1; }));
  Settings changed = started;
  changed.Autostart = false;
  manager->SetSettings(changed);
  const int before = fake.calls();
  ASSERT_TRUE(wait_until([&] { return fake.calls() >= before + 2; }));
  EXPECT_EQ(manager->Settings(), changed);
  for (const Settings& given : fake.settings()) EXPECT_EQ(given, started);

  std::vector<Settings> published;
  while (auto value = manager->settingsChanged()->try_receive()) published.push_back(*value);
  EXPECT_EQ(published, (std::vector<Settings>{started, changed}));
  ASSERT_TRUE(destroyPromptly(manager));
}

// A Start that is overtaken by a newer one (here while it is still ending the run before it)
// must not overwrite the newer run's status with "正在连接…". A run's cancellation callbacks
// run on the thread of the Start that ends it, which lets the test hold that Start there.
TEST(AgentManagerTest, OvertakenStartKeepsTheNewerRunsStatus) {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  bool newestRunning = false;
  const auto signal = [&](bool& flag) {
    {
      const std::lock_guard lock(mutex);
      flag = true;
    }
    changed.notify_all();
  };
  const auto await = [&](const bool& flag) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return flag; });
  };
  const AgentRunner runner = [&](const base::Context& ctx, Settings settings) -> base::Status {
    if (settings.Token == "first") {
      const auto hold = ctx.on_cancel([&] {
        signal(ending);
        await(newestRunning);
      });
      ctx.wait();
    } else {
      if (settings.Token == "newest") signal(newestRunning);
      ctx.wait();
    }
    return {};
  };
  auto manager = newAgentManager(base::Context::background(), runner, 1ms);
  manager->Start(settingsWithToken("first"));
  ASSERT_TRUE(wait_until([&] { return manager->Status() == kRunning; }));

  base::JoiningThread overtaken([&] { manager->Start(settingsWithToken("overtaken")); });
  ASSERT_TRUE(await(ending));
  manager->Start(settingsWithToken("newest"));
  ASSERT_TRUE(await(newestRunning));
  overtaken.Join();

  EXPECT_EQ(manager->Status(), kRunning);
  EXPECT_EQ(manager->Settings().Token, "newest");
  ASSERT_TRUE(destroyPromptly(manager));
}

TEST(AgentManagerTest, RacingStartsLeaveTheLastRunCurrent) {
  FakeRunner fake(FakeRunner::Behaviour::runUntilCancelled);
  auto manager = newAgentManager(base::Context::background(), fake.runner(), 1ms);
  {
    std::vector<base::JoiningThread> starters;
    for (int t = 0; t < 4; ++t) {
      starters.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i)
          manager->Start(settingsWithToken(std::to_string(t) + "-" + std::to_string(i)));
      });
    }
  }
  // Exactly one run is left, the one with the stored settings, and the status is its own.
  const Settings current = manager->Settings();
  ASSERT_TRUE(wait_until([&] { return fake.running() == std::vector<Settings>{current}; }));
  EXPECT_TRUE(wait_until([&] { return manager->Status() == kRunning; }));
  ASSERT_TRUE(destroyPromptly(manager));
}

}  // namespace
}  // namespace quorel::desktop
