// Supervises the desktop client's agent runs: Start replaces the current run with one for new
// settings, a run that stops on its own is started again after a pause, and the current status
// text and settings are kept for the menu and offered to two bounded queues that it reads.
//
// Ownership: made once with NewAgentManager and shared by reference; destroying it ends every
// run and waits until their runners have returned. Each run has its own task, owned here.
// Threading: every member may be called from any thread. No call but CloseAndWait waits for a
// run or a runner, and none waits for a reader of the queues.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/channel.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/mutex.h"
#include "desktop/settings.h"

namespace quorel::desktop {

// Runs the sync agent once with `ctx` and a copy of the settings, blocking until the agent
// stops. It must return promptly once `ctx` has ended; what it returns then is ignored.
// While the run is current, it is called again, with the same settings, after every return.
using AgentRunner = std::function<base::Status(const base::Context& ctx, Settings settings)>;

// Status texts shown in the menu.
inline constexpr std::string_view kStatusStarting = "正在启动…";
inline constexpr std::string_view kStatusNeedsConfiguration = "需要完成配置";
inline constexpr std::string_view kStatusConnecting = "正在连接…";
inline constexpr std::string_view kStatusRunning = "同步运行中";
inline constexpr std::string_view kStatusRunningSendOnly = "同步运行中（只发送）";
inline constexpr std::string_view kStatusRunningReceiveOnly = "同步运行中（只接收）";
inline constexpr std::string_view kStatusPaused = "同步已暂停";
inline constexpr std::string_view kStatusRetrying = "连接中断，正在重试…";

inline constexpr base::Duration kAgentRetryDelay = std::chrono::seconds(5);
inline constexpr std::size_t kStatusQueueCapacity = 8;
inline constexpr std::size_t kSettingsQueueCapacity = 4;

class AgentManager {
 public:
  // `root` is the parent of every run's context; `retry_delay` is the pause before a run that
  // stopped is started again.
  AgentManager(base::Context root, AgentRunner runner, base::Duration retry_delay = kAgentRetryDelay);
  ~AgentManager();
  AgentManager(const AgentManager&) = delete;
  AgentManager& operator=(const AgentManager&) = delete;

  // Ends the current run (without waiting for it) and starts a new one with `settings`, which
  // become the stored settings and are offered to SettingsChanged(); the status becomes
  // "正在连接…", then "同步运行中" as the runner is called ("同步运行中（只发送）" or
  // "同步运行中（只接收）" when the settings sync one way only). Paused settings start no run:
  // the status becomes "同步已暂停".
  void Start(desktop::Settings settings);
  // Ends the current run, if any. Status, settings and queues stay as they are.
  void Close();
  // Close(), then waits until the runner of every run started so far has returned, or until
  // `deadline`. True when they all have.
  [[nodiscard]] bool CloseAndWait(base::TimePoint deadline);

  [[nodiscard]] std::string Status() const;
  [[nodiscard]] desktop::Settings Settings() const;

  // Stores the settings and offers them to SettingsChanged(); no run is started or ended.
  void SetSettings(desktop::Settings settings);
  // Stores the text and offers it to StatusChanged().
  void SetStatus(std::string status);

  // Status texts and settings for the menu, newest last. Offers never wait: when a queue is
  // full the value is dropped (Status() and Settings() stay up to date all the same).
  [[nodiscard]] const std::shared_ptr<base::Channel<std::string>>& StatusChanged() const {
    return status_changed_;
  }
  [[nodiscard]] const std::shared_ptr<base::Channel<desktop::Settings>>& SettingsChanged() const {
    return settings_changed_;
  }

 private:
  struct RunTask;

  // Stores and offers `status` only while `generation` is the current run.
  void SetStatusFor(std::uint64_t generation, std::string status);
  void PublishSettings(desktop::Settings settings);
  [[nodiscard]] bool IsCurrent(std::uint64_t generation) const;
  void RunLoop(const base::Context& ctx, std::uint64_t generation, const desktop::Settings& settings);
  void Launch(base::Context ctx, std::uint64_t generation, desktop::Settings settings);

  const base::Context root_;
  const AgentRunner runner_;
  const base::Duration retry_delay_;

  mutable base::SharedMutex mu_;
  desktop::Settings settings_ QUOREL_GUARDED_BY(mu_);
  std::string status_ QUOREL_GUARDED_BY(mu_);
  std::uint64_t generation_ QUOREL_GUARDED_BY(mu_) = 0;               // number of Start calls
  std::shared_ptr<base::CancelScope> cancel_ QUOREL_GUARDED_BY(mu_);  // the current run's context

  const std::shared_ptr<base::Channel<std::string>> status_changed_;
  const std::shared_ptr<base::Channel<desktop::Settings>> settings_changed_;

  base::Mutex tasks_mu_;
  base::CondVar task_finished_;  // with tasks_mu_
  std::vector<std::unique_ptr<RunTask>> tasks_ QUOREL_GUARDED_BY(tasks_mu_);
  std::size_t unfinished_ QUOREL_GUARDED_BY(tasks_mu_) = 0;  // tasks whose loop has not returned
};

// A manager with status "正在启动…", empty settings and no run.
[[nodiscard]] std::shared_ptr<AgentManager> NewAgentManager(const base::Context& ctx, AgentRunner runner,
                                                            base::Duration retry_delay = kAgentRetryDelay);

}  // namespace quorel::desktop
