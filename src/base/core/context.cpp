#include "base/core/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quorel::base {

struct Context::State {
  StopSource source;
  std::atomic<Error::Kind> reason{Error::Kind::cancelled};
  // Declared last so that it is deregistered from the parent before the rest goes away.
  std::optional<StopCallback> parent_link;

  void end(Error::Kind why) {
    // Only the first end decides the reason.
    if (source.StopRequested()) return;
    reason.store(why);
    source.RequestStop();
  }
};

Context Context::background() { return Context(std::make_shared<State>()); }

bool Context::done() const noexcept { return state_->source.StopRequested(); }

std::optional<Error> Context::err() const {
  if (!done()) return std::nullopt;
  return state_->reason.load() == Error::Kind::deadline_exceeded ? Error::deadline_exceeded()
                                                                 : Error::cancelled();
}

bool Context::wait_until(TimePoint deadline) const {
  if (done()) return true;
  std::mutex mutex;
  std::condition_variable woken;
  bool ended = false;
  auto registration = on_cancel([&] {
    std::lock_guard lock(mutex);
    ended = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  woken.wait_until(lock, deadline, [&] { return ended; });
  return ended;
}

void Context::wait() const { wait_until(TimePoint::max()); }

CancelRegistration Context::on_cancel(std::function<void()> callback) const {
  return CancelRegistration(std::make_unique<StopCallback>(state_->source.GetToken(), std::move(callback)));
}

CancelScope::CancelScope(const Context& parent) : context_(std::make_shared<Context::State>()) {
  Context::State* child = context_.state_.get();
  const Context::State* from = parent.state_.get();
  child->parent_link.emplace(parent.state_->source.GetToken(),
                             std::function<void()>([child, from] { child->end(from->reason.load()); }));
}

CancelScope& CancelScope::operator=(CancelScope&& other) noexcept {
  if (this != &other) {
    if (context_.state_) cancel();
    context_ = std::move(other.context_);
  }
  return *this;
}

CancelScope::~CancelScope() {
  if (context_.state_) cancel();
}

void CancelScope::cancel() const { context_.state_->end(Error::Kind::cancelled); }

void CancelScope::expire() const { context_.state_->end(Error::Kind::deadline_exceeded); }

}  // namespace quorel::base
