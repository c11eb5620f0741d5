#include "sync_server/held_polls.h"

#include <optional>

namespace quorel::tools {

HeldPolls::HeldPolls(StoreSettings store, base::Duration poll_timeout)
    : poll_timeout_(poll_timeout),
      store_(std::move(store)),
      timer_([this](base::StopToken stop) { ExpirePolls(stop); }) {}

HeldPolls::~HeldPolls() { ReleaseAll(); }

bool HeldPolls::Hold(std::uint64_t ticket, Poll poll, const Moment& now, Reply&& reply,
                     base::CancelRegistration&& registration) {
  if (released_) return false;
  const base::TimePoint deadline = now.steady + poll_timeout_;
  store_.AddWaiting(poll.device_id, 1);
  const bool earliest = deadlines_.empty() || deadline < deadlines_.begin()->first;
  deadlines_.emplace(deadline, ticket);
  held_.emplace(ticket, Held{std::move(poll), deadline, std::move(reply), std::move(registration)});
  if (earliest) deadline_changed_.NotifyOne();
  return true;
}

std::vector<HeldPolls::Answered> HeldPolls::TakePending(const Moment& now) {
  std::vector<Asking> askings;
  std::vector<std::uint64_t> tickets;
  askings.reserve(held_.size());
  tickets.reserve(held_.size());
  for (const auto& [ticket, held] : held_) {
    askings.push_back({held.poll.device_id, held.poll.supports_binary});
    tickets.push_back(ticket);
  }
  const std::vector<Answer> answers = store_.AnswerAll(askings, now);
  std::erase_if(tickets,
                [&, index = std::size_t{0}](std::uint64_t) mutable { return !answers[index++].pending; });
  return Take(tickets, now);
}

std::vector<HeldPolls::Answered> HeldPolls::Take(std::span<const std::uint64_t> tickets, const Moment& now) {
  std::vector<Held> taken;
  taken.reserve(tickets.size());
  for (const std::uint64_t ticket : tickets) {
    auto node = held_.extract(ticket);
    if (node.empty()) continue;
    Held& held = node.mapped();
    store_.AddWaiting(held.poll.device_id, -1);
    deadlines_.erase({held.deadline, ticket});
    taken.push_back(std::move(held));
  }
  std::vector<Asking> askings;
  askings.reserve(taken.size());
  for (const Held& held : taken) askings.push_back({held.poll.device_id, held.poll.supports_binary});
  std::vector<Answer> answers = store_.AnswerAll(askings, now);
  std::vector<Answered> answered;
  answered.reserve(taken.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    answered.push_back({std::move(taken[i].reply), std::move(answers[i]), std::move(taken[i].registration)});
  }
  return answered;
}

void HeldPolls::Abandon(std::uint64_t ticket) {
  // Dropped after the lock: the reply closes its connection unanswered.
  std::optional<Held> gone;
  {
    const base::MutexLock lock(mutex_);
    const auto it = held_.find(ticket);
    if (it == held_.end()) return;
    store_.AddWaiting(it->second.poll.device_id, -1);
    deadlines_.erase({it->second.deadline, ticket});
    gone.emplace(std::move(it->second));
    held_.erase(it);
  }
}

void HeldPolls::ReleaseAll() {
  std::vector<Answered> released;
  {
    const base::MutexLock lock(mutex_);
    released_ = true;
    std::vector<std::uint64_t> all;
    all.reserve(held_.size());
    for (const auto& [ticket, held] : held_) all.push_back(ticket);
    released = Take(all, Moment::Now());
  }
  for (const Answered& poll : released) poll.Send();
}

std::size_t HeldPolls::Count() const {
  const base::MutexLock lock(mutex_);
  return held_.size();
}

void HeldPolls::ExpirePolls(base::StopToken stop) {
  base::MutexLock lock(mutex_);
  while (!stop.StopRequested()) {
    if (deadlines_.empty()) {
      static_cast<void>(deadline_changed_.WaitUntil(mutex_, stop));
      continue;
    }
    const base::TimePoint due = deadlines_.begin()->first;
    if (base::Clock::now() < due) {
      // Woken early by an earlier deadline, a stop or nothing: the loop looks again either way.
      static_cast<void>(deadline_changed_.WaitUntil(mutex_, stop, due));
      continue;
    }
    const Moment now = Moment::Now();
    std::vector<std::uint64_t> due_tickets;
    for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= now.steady; ++it) {
      due_tickets.push_back(it->second);
    }
    auto expired = Take(due_tickets, now);
    lock.Unlock();
    for (const Answered& poll : expired) poll.Send();
    expired.clear();
    lock.Lock();
  }
}

}  // namespace quorel::tools
