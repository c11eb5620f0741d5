/*
 * Checks the manager that keeps an agent running in the background. Start stores the settings,
 * ends the run before it and, unless the settings are paused, begins a task that calls the runner,
 * pauses and calls it again. The tests pass in fake runners with a fixed behaviour and judge the
 * outcome by the status and settings queues, the fake's records and the captured log. Tasks work
 * on other threads, so a test waits for a known state before its next step. Destroying the manager
 * joins the tasks, after which queues and log no longer change.
 */
#include "desktop/agent_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/joining_thread.h"
#include "base/core/log.h"
#include "fakes/fake_agent_runner.h"
#include "support/log_capture.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::LogCapture;
using testing::WaitUntil;

// The token serves as a label that tells the settings of one Start from those of another.
Settings SettingsWithToken(const std::string& token) {
  Settings settings = quorel::testing::WorkingSettings();
  settings.token = token;
  return settings;
}

// Drains without waiting, so the result is complete only if the expected texts are already queued,
// for instance after the manager has been destroyed.
std::vector<std::string> QueuedTexts(base::Channel<std::string>& queue) {
  std::vector<std::string> texts;
  while (auto text = queue.TryReceive()) texts.push_back(*text);
  return texts;
}

// The next `count` status texts offered to the queue, waiting for each up to a deadline.
std::vector<std::string> NextTexts(base::Channel<std::string>& queue, int count) {
  std::vector<std::string> texts;
  // One deadline covers all the texts together. When it passes, the list comes back short and the
  // caller's comparison fails.
  const auto deadline = base::Clock::now() + 10s;
  for (int i = 0; i < count; ++i) {
    auto received = queue.Receive(base::Context::Background(), deadline);
    if (received.status != base::Received<std::string>::Status::kValue) break;
    texts.push_back(*received.value);
  }
  return texts;
}

// Destroys the manager, which joins every run task, on another thread; false when that does
// not finish in time (a task still waiting for a timer or a runner).
bool DestroyPromptly(std::shared_ptr<AgentManager>& manager) {
  // The pointer moves into the task and the caller's is null afterwards, so a test that wants to
  // read a queue later fetches the channel first. The lambda is mutable because reset() changes
  // its captured pointer.
  auto done = std::async(std::launch::async, [owned = std::move(manager)]() mutable { owned.reset(); });
  return done.wait_for(10s) == std::future_status::ready;
}

// The status texts exactly as the menu shows them.
const std::string kConnecting = "\xE6\xAD\xA3\xE5\x9C\xA8\xE8\xBF\x9E\xE6\x8E\xA5\xE2\x80\xA6";  // 正在连接…
const std::string kRunning = "同步运行中";
const std::string kRetrying = "连接中断\xEF\xBC\x8C正在重试\xE2\x80\xA6";  // 连接中断，正在重试…

TEST(AgentManagerTest, StartsIdle) {
  FakeRunner fake(FakeRunner::Behaviour::kSucceed);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner());
  EXPECT_EQ(manager->Status(), "\xE6\xAD\xA3\xE5\x9C\xA8\xE5\x90\xAF\xE5\x8A\xA8\xE2\x80\xA6");  // 正在启动…
  EXPECT_EQ(manager->Settings(), Settings{});
  // Closing without a run, and closing twice, changes nothing: the first status stays, both queues
  // are empty and the runner is not called.
  manager->Close();
  manager->Close();
  EXPECT_EQ(manager->Status(), "正在启动…");
  EXPECT_EQ(manager->StatusChanged()->size(), 0u);
  EXPECT_EQ(manager->SettingsChanged()->size(), 0u);
  EXPECT_EQ(fake.Calls(), 0);
}

// A run that returns without an error is also retried after the pause, but nothing is logged. The
// connecting text comes once for the Start; the retries switch between running and retrying only.
TEST(AgentManagerTest, SucceedingRunnerAlternatesSilently) {
  const LogCapture log;
  // Declared before the manager and so destroyed after it, which keeps the fake alive while a task
  // may still call it, also when an assertion ends the test early.
  FakeRunner fake(FakeRunner::Behaviour::kSucceed);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner(), 1ms);
  const Settings settings = SettingsWithToken("a");
  manager->Start(settings);
  // Seven texts are one connecting and three pairs of running and retrying. That takes three calls
  // of the runner, hence the lower bound below.
  const auto texts = NextTexts(*manager->StatusChanged(), 7);
  EXPECT_EQ(texts, (std::vector<std::string>{kConnecting, kRunning, kRetrying, kRunning, kRetrying, kRunning,
                                             kRetrying}));
  ASSERT_TRUE(DestroyPromptly(manager));
  EXPECT_GE(fake.Calls(), 3);
  for (const Settings& given : fake.CalledWith()) EXPECT_EQ(given, settings);
  EXPECT_TRUE(log.Lines().empty());
}

// An unattended client whose runs keep failing alike logs the first failure, and how often it
// repeated once the run is over.
TEST(AgentManagerTest, FailingRunnerLogsTheFirstStopAndCountsTheRepeats) {
  const LogCapture log;
  FakeRunner fake(FakeRunner::Behaviour::kFail);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner(), 1ms);
  manager->Start(SettingsWithToken("a"));
  EXPECT_EQ(
      NextTexts(*manager->StatusChanged(), 7),
      (std::vector<std::string>{kConnecting, kRunning, kRetrying, kRunning, kRetrying, kRunning, kRetrying}));
  manager->Close();
  // The repeat count is written when the run is over. Joining the task makes sure that line is in
  // the log before it is read.
  ASSERT_TRUE(DestroyPromptly(manager));
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "agent stopped: boom");
  // Each return while the run was current counts; the last may have come after Close.
  int repeats = 0;
  ASSERT_EQ(std::sscanf(messages[1].c_str(), "agent stopped: boom (repeated %d times)", &repeats), 1)
      << messages[1];
  // The texts above hold three retrying states, so the runner had failed at least three times: the
  // first is logged in full, which leaves two or more repeats. The upper bound counts all returns
  // but that first one.
  EXPECT_GE(repeats, 2);
  EXPECT_LE(repeats, fake.Returned() - 1);
}

TEST(AgentManagerTest, StartDuringTheRetryWaitEndsTheOldRunAtOnce) {
  const LogCapture log;
  FakeRunner first(FakeRunner::Behaviour::kFail);
  FakeRunner second(FakeRunner::Behaviour::kRunUntilCancelled);
  std::atomic<int> run{0};
  // One runner serves both Starts, and `run` decides on each call which fake answers.
  const AgentRunner runner = [&, a = first.Runner(), b = second.Runner()](const base::Context& ctx,
                                                                          Settings settings) {
    return run.load() == 0 ? a(ctx, settings) : b(ctx, settings);
  };
  auto manager = NewAgentManager(base::Context::Background(), runner, std::chrono::hours(1));
  manager->Start(SettingsWithToken("a"));
  ASSERT_TRUE(WaitUntil([&] { return manager->Status() == kRetrying; }));
  // The first task is in its pause of an hour and not calling the runner, so the new value takes
  // effect with the second Start.
  run = 1;
  manager->Start(SettingsWithToken("b"));
  // The running status is set before the runner is called, so once the second fake has its call,
  // all five texts are in the queue.
  ASSERT_TRUE(WaitUntil([&] { return second.Calls() == 1; }));
  EXPECT_EQ(QueuedTexts(*manager->StatusChanged()),
            (std::vector<std::string>{kConnecting, kRunning, kRetrying, kConnecting, kRunning}));
  EXPECT_EQ(manager->Settings().token, "b");
  EXPECT_EQ(second.CalledWith().at(0).token, "b");

  // The first run's task is not waiting out its hour: destruction joins it at once.
  ASSERT_TRUE(DestroyPromptly(manager));
  EXPECT_EQ(first.Calls(), 1);
  // The one line is the first run's failure; being replaced by the second Start adds none.
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(AgentManagerTest, SupersededRunStaysSilent) {
  const LogCapture log;
  // This fake does not return when its context ends, so the old task is still inside the runner
  // while the new run begins.
  FakeRunner first(FakeRunner::Behaviour::kRunUntilReleased);
  FakeRunner second(FakeRunner::Behaviour::kRunUntilCancelled);
  std::atomic<int> run{0};
  const AgentRunner runner = [&, a = first.Runner(), b = second.Runner()](const base::Context& ctx,
                                                                          Settings settings) {
    return run.load() == 0 ? a(ctx, settings) : b(ctx, settings);
  };
  auto manager = NewAgentManager(base::Context::Background(), runner, 1ms);
  manager->Start(SettingsWithToken("a"));
  ASSERT_TRUE(WaitUntil([&] { return first.Calls() == 1; }));
  // The first call has already chosen its fake, so the switch affects only the run that follows.
  run = 1;
  manager->Start(SettingsWithToken("b"));
  ASSERT_TRUE(WaitUntil([&] { return second.Calls() == 1; }));

  // The old runner returns an error only now, while the new run is going on.
  first.Release();
  // Returned() shows that the runner is back, not that its task has finished. Only the join below
  // proves that the old task added neither a status nor a log line.
  ASSERT_TRUE(WaitUntil([&] { return first.Returned() == 1; }));
  const auto channel = manager->StatusChanged();
  ASSERT_TRUE(DestroyPromptly(manager));
  // Two runs with a connecting and a running text each; a retrying text would have come from the
  // old run.
  EXPECT_EQ(QueuedTexts(*channel), (std::vector<std::string>{kConnecting, kRunning, kConnecting, kRunning}));
  EXPECT_EQ(first.Calls(), 1);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(AgentManagerTest, CloseCutsTheRetryWait) {
  FakeRunner fake(FakeRunner::Behaviour::kSucceed);
  // The real pause: the test only passes when Close does not wait it out.
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner());
  manager->Start(SettingsWithToken("a"));
  ASSERT_TRUE(WaitUntil([&] { return manager->Status() == kRetrying; }));
  // Measured from just before Close until the task is joined, so waiting in either place would
  // show.
  const auto started = base::Clock::now();
  manager->Close();
  const auto channel = manager->StatusChanged();
  ASSERT_TRUE(DestroyPromptly(manager));
  EXPECT_LT(base::Clock::now() - started, kAgentRetryDelay);
  // A pause cut short must end the task and not lead straight into another call.
  EXPECT_EQ(fake.Calls(), 1);
  EXPECT_EQ(QueuedTexts(*channel), (std::vector<std::string>{kConnecting, kRunning, kRetrying}));
}

TEST(AgentManagerTest, CloseEndsTheRunAndKeepsTheStatus) {
  const LogCapture log;
  FakeRunner fake(FakeRunner::Behaviour::kRunUntilCancelled);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner(), 1ms);
  manager->Start(SettingsWithToken("a"));
  ASSERT_TRUE(WaitUntil([&] { return fake.Calls() == 1; }));
  manager->Close();
  ASSERT_TRUE(WaitUntil([&] { return fake.Returned() == 1; }));
  manager->Close();
  // Close publishes no status of its own, so the text remains the running one although the run is
  // over.
  EXPECT_EQ(manager->Status(), kRunning);

  // A later Start runs again as usual.
  manager->Start(SettingsWithToken("b"));
  ASSERT_TRUE(WaitUntil([&] { return fake.Calls() == 2; }));
  EXPECT_EQ(fake.CalledWith().at(1).token, "b");
  ASSERT_TRUE(DestroyPromptly(manager));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(AgentManagerTest, EndOfTheRootContextEndsTheRun) {
  const LogCapture log;
  base::CancelScope root(base::Context::Background());
  FakeRunner fake(FakeRunner::Behaviour::kRunUntilCancelled);
  auto manager = NewAgentManager(root.GetContext(), fake.Runner(), 1ms);
  manager->Start(SettingsWithToken("a"));
  ASSERT_TRUE(WaitUntil([&] { return fake.Calls() == 1; }));
  // The manager got its context from this scope, so the run ends without a Close. It is neither
  // retried, despite the pause of only 1ms, nor logged.
  root.Cancel();
  ASSERT_TRUE(WaitUntil([&] { return fake.Returned() == 1; }));
  ASSERT_TRUE(DestroyPromptly(manager));
  EXPECT_EQ(fake.Calls(), 1);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(AgentManagerTest, FullQueuesKeepTheFirstValuesAndNeverBlock) {
  FakeRunner fake(FakeRunner::Behaviour::kSucceed);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner());
  std::vector<std::string> texts;
  std::vector<Settings> settings;
  // Nobody reads the queues during the loop. Of twelve offers the status queue keeps texts 0 to 7
  // and the settings queue entries 0 to 3; the later ones are dropped without blocking. Status()
  // and Settings() still return the twelfth, so the current value comes from them and not from the
  // queues.
  for (int i = 0; i < 12; ++i) {
    texts.push_back("status " + std::to_string(i));
    manager->SetStatus(texts.back());
    settings.push_back(SettingsWithToken("t" + std::to_string(i)));
    manager->SetSettings(settings.back());
  }
  EXPECT_EQ(manager->Status(), texts.back());
  EXPECT_EQ(manager->Settings(), settings.back());
  EXPECT_EQ(QueuedTexts(*manager->StatusChanged()),
            std::vector<std::string>(texts.begin(), texts.begin() + 8));
  std::vector<Settings> published;
  while (auto value = manager->SettingsChanged()->TryReceive()) published.push_back(*value);
  EXPECT_EQ(published, std::vector<Settings>(settings.begin(), settings.begin() + 4));
  // Setting a status or settings directly does not start a run.
  EXPECT_EQ(fake.Calls(), 0);
}

TEST(AgentManagerTest, SetSettingsDoesNotRestartTheRun) {
  FakeRunner fake(FakeRunner::Behaviour::kSucceed);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner(), 1ms);
  const Settings started = SettingsWithToken("a");
  manager->Start(started);
  ASSERT_TRUE(WaitUntil([&] { return fake.Calls() >= 1; }));
  Settings changed = started;
  changed.autostart = false;
  manager->SetSettings(changed);
  // Read after the change. One call might just have been starting with older values, but two more
  // calls include one that began well after it.
  const int before = fake.Calls();
  ASSERT_TRUE(WaitUntil([&] { return fake.Calls() >= before + 2; }));
  EXPECT_EQ(manager->Settings(), changed);
  // The run goes on with the settings it was started with; SetSettings changes only what the
  // manager stores and publishes.
  for (const Settings& given : fake.CalledWith()) EXPECT_EQ(given, started);

  std::vector<Settings> published;
  while (auto value = manager->SettingsChanged()->TryReceive()) published.push_back(*value);
  // Start publishes its settings as well, so both values arrive, in the order they were set.
  EXPECT_EQ(published, (std::vector<Settings>{started, changed}));
  ASSERT_TRUE(DestroyPromptly(manager));
}

// Paused settings are a Start like any other: they end the run that was going on, and start none.
TEST(AgentManagerTest, PausedSettingsEndTheRunAndStartNone) {
  const LogCapture log;
  FakeRunner fake(FakeRunner::Behaviour::kRunUntilCancelled);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner(), 1ms);
  Settings paused = SettingsWithToken("a");
  paused.paused = true;
  manager->Start(paused);
  // The status can be checked at once, since a paused Start sets it before returning and no task
  // is involved.
  EXPECT_EQ(manager->Status(), "同步已暂停");
  EXPECT_EQ(manager->Settings(), paused);

  Settings resumed = paused;
  resumed.paused = false;
  manager->Start(resumed);
  ASSERT_TRUE(WaitUntil([&] { return fake.Calls() == 1; }));
  manager->Start(paused);
  // The fake returns only when its context ends, so this shows that the paused Start has ended the
  // run.
  ASSERT_TRUE(WaitUntil([&] { return fake.Returned() == 1; })) << "the run ends";
  EXPECT_EQ(manager->Status(), "同步已暂停");

  const auto statuses = manager->StatusChanged();
  const auto settings = manager->SettingsChanged();
  ASSERT_TRUE(DestroyPromptly(manager));
  // Only the resumed settings reach the runner. The paused Starts publish their settings and
  // status but call nothing and show no connecting text.
  EXPECT_EQ(fake.CalledWith(), std::vector<Settings>{resumed});
  EXPECT_EQ(QueuedTexts(*statuses),
            (std::vector<std::string>{"同步已暂停", kConnecting, kRunning, "同步已暂停"}));
  std::vector<Settings> published;
  while (auto value = settings->TryReceive()) published.push_back(*value);
  EXPECT_EQ(published, (std::vector<Settings>{paused, resumed, paused}));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(AgentManagerTest, TheRunningStatusSaysWhichWayAOneWayRunSyncs) {
  const struct {
    agent::SyncDirection direction;
    std::string running;
  } cases[] = {
      {agent::SyncDirection::kBoth, "同步运行中"},
      {agent::SyncDirection::kSendOnly, "同步运行中（只发送）"},
      {agent::SyncDirection::kReceiveOnly, "同步运行中（只接收）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running);
    FakeRunner fake(FakeRunner::Behaviour::kSucceed);
    auto manager = NewAgentManager(base::Context::Background(), fake.Runner(), 1ms);
    Settings settings = SettingsWithToken("a");
    settings.direction = c.direction;
    manager->Start(settings);
    // Four texts cover the first running state and the one after a retry, so the direction has to
    // be named both times. The connecting and retrying texts are the same for all directions.
    EXPECT_EQ(NextTexts(*manager->StatusChanged(), 4),
              (std::vector<std::string>{kConnecting, c.running, kRetrying, c.running}));
    ASSERT_TRUE(DestroyPromptly(manager));
  }
}

// A Start that is overtaken by a newer one (here while it is still ending the run before it)
// must not overwrite the newer run's status with "正在连接…". A run's cancellation callbacks
// run on the thread of the Start that ends it, which lets the test hold that Start there.
TEST(AgentManagerTest, OvertakenStartKeepsTheNewerRunsStatus) {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  bool newest_running = false;
  const auto signal = [&](bool& flag) {
    {
      const std::lock_guard lock(mutex);
      flag = true;
    }
    changed.notify_all();
  };
  // Gives up after 10s and returns false, so a step that never comes fails the test instead of
  // hanging it.
  const auto await = [&](const bool& flag) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return flag; });
  };
  const AgentRunner runner = [&](const base::Context& ctx, Settings settings) -> base::Status {
    if (settings.token == "first") {
      // Runs inside the Start that ends this run: it reports that the ending has begun, then holds
      // that Start until the newest run is in its runner.
      const auto hold = ctx.OnCancel([&] {
        signal(ending);
        await(newest_running);
      });
      ctx.Wait();
    } else {
      // Signalled from inside the runner, so by then the newest run has already set its own
      // running status, which the held Start could overwrite.
      if (settings.token == "newest") signal(newest_running);
      ctx.Wait();
    }
    return {};
  };
  auto manager = NewAgentManager(base::Context::Background(), runner, 1ms);
  manager->Start(SettingsWithToken("first"));
  ASSERT_TRUE(WaitUntil([&] { return manager->Status() == kRunning; }));

  // On a thread of its own, because this Start is going to block in the callback above.
  base::JoiningThread overtaken([&] { manager->Start(SettingsWithToken("overtaken")); });
  ASSERT_TRUE(await(ending));
  // Comes while the overtaken Start is held, and has to get through regardless. If it had to wait
  // for that one, the callback would run into its 10s limit and the intended order would be lost.
  manager->Start(SettingsWithToken("newest"));
  ASSERT_TRUE(await(newest_running));
  // After the join the overtaken Start has done all it will do, so a wrong status would be visible
  // in the check below.
  overtaken.Join();

  EXPECT_EQ(manager->Status(), kRunning);
  EXPECT_EQ(manager->Settings().token, "newest");
  ASSERT_TRUE(DestroyPromptly(manager));
}

TEST(AgentManagerTest, RacingStartsLeaveTheLastRunCurrent) {
  FakeRunner fake(FakeRunner::Behaviour::kRunUntilCancelled);
  auto manager = NewAgentManager(base::Context::Background(), fake.Runner(), 1ms);
  {
    // Leaving the block destroys the vector and joins the four threads, so all hundred Starts are
    // over before the settings are read.
    std::vector<base::JoiningThread> starters;
    for (int t = 0; t < 4; ++t) {
      starters.emplace_back([&, t] {
        // Thread and round number make each token unique, such as "2-17", so the run that is left
        // can be matched to a single Start.
        for (int i = 0; i < 25; ++i)
          manager->Start(SettingsWithToken(std::to_string(t) + "-" + std::to_string(i)));
      });
    }
  }
  // Exactly one run is left, the one with the stored settings, and the status is its own.
  const Settings current = manager->Settings();
  // The replaced runs may still be returning, hence the wait. Comparing with a list of one rejects
  // a leftover run as well as a run with other settings.
  ASSERT_TRUE(WaitUntil([&] { return fake.Running() == std::vector<Settings>{current}; }));
  EXPECT_TRUE(WaitUntil([&] { return manager->Status() == kRunning; }));
  ASSERT_TRUE(DestroyPromptly(manager));
}

// The exit handler's wait: every run still ending counts, a replaced one too, and a runner that
// ignores its context is given up on at the deadline.
TEST(AgentManagerTest, CloseAndWaitWaitsForEveryRunUntilTheDeadline) {
  FakeRunner lingering(FakeRunner::Behaviour::kLingerWhenCancelled);
  auto manager = NewAgentManager(base::Context::Background(), lingering.Runner());
  manager->Start(SettingsWithToken("a"));
  ASSERT_TRUE(WaitUntil([&] { return lingering.Calls() == 1; }));
  // The first run is replaced here, but its runner lingers after the cancel and may still be going
  // when CloseAndWait is called.
  manager->Start(SettingsWithToken("b"));
  ASSERT_TRUE(WaitUntil([&] { return lingering.Calls() == 2; }));
  EXPECT_TRUE(manager->CloseAndWait(base::Clock::now() + 10s));
  EXPECT_EQ(lingering.Returned(), 2);

  FakeRunner stuck(FakeRunner::Behaviour::kRunUntilReleased);
  auto stuck_manager = NewAgentManager(base::Context::Background(), stuck.Runner());
  stuck_manager->Start(SettingsWithToken("c"));
  ASSERT_TRUE(WaitUntil([&] { return stuck.Calls() == 1; }));
  // The runner stays inside its call, so the 50ms pass and the answer is false. The run is not
  // forgotten, though: the later call waits for the same one.
  EXPECT_FALSE(stuck_manager->CloseAndWait(base::Clock::now() + 50ms));
  EXPECT_EQ(stuck.Returned(), 0);
  // Needed before the manager goes out of scope, since its destruction joins the task and would
  // wait for this runner.
  stuck.Release();
  EXPECT_TRUE(stuck_manager->CloseAndWait(base::Clock::now() + 10s));
}

}  // namespace
}  // namespace quorel::desktop
