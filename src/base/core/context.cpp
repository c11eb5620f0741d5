#include "base/core/context.h"

#include <atomic>

#include "base/core/mutex.h"

namespace quorel::base {

struct Context::State {
  StopSource source;
  std::atomic<Error::Kind> reason{Error::Kind::kCancelled};
  // Declared last so that it is deregistered from the parent before the rest goes away.
  std::optional<StopCallback> parent_link;

  void end(Error::Kind why) {
    // Only the first end decides the reason.
    if (source.StopRequested()) return;
    reason.store(why);
    source.RequestStop();
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

bool Context::Done() const noexcept { return state_->source.StopRequested(); }

std::optional<Error> Context::Err() const {
  if (!Done()) return std::nullopt;
  return state_->reason.load() == Error::Kind::kDeadlineExceeded ? Error::DeadlineExceeded()
                                                                 : Error::Cancelled();
}

bool Context::WaitUntil(TimePoint deadline) const {
  if (Done()) return true;
  struct Wake {
    Mutex mutex;
    CondVar woken;
    bool ended QUOREL_GUARDED_BY(mutex) = false;
  } wake;
  auto registration = OnCancel([&wake] {
    const MutexLock lock(wake.mutex);
    wake.ended = true;
    wake.woken.NotifyAll();
  });
  const MutexLock lock(wake.mutex);
  while (!wake.ended) {
    if (!wake.woken.WaitUntil(wake.mutex, deadline)) break;
  }
  return wake.ended;
}

void Context::Wait() const { WaitUntil(TimePoint::max()); }

CancelRegistration Context::OnCancel(std::function<void()> callback) const {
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
    if (context_.state_) Cancel();
    context_ = std::move(other.context_);
  }
  return *this;
}

CancelScope::~CancelScope() {
  if (context_.state_) Cancel();
}

void CancelScope::Cancel() const { context_.state_->end(Error::Kind::kCancelled); }

void CancelScope::Expire() const { context_.state_->end(Error::Kind::kDeadlineExceeded); }

}  // namespace quorel::base
