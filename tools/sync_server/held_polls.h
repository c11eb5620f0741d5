// The sync server's state behind one lock: the store, and the polls held until there is something
// for their device. A held poll is answered once, with what the store says for its device then:
// when an accepted upload gives it an item (TakePending), when `poll_timeout` has passed since it
// was held (by the registry's own timer thread), or when the registry is released (ReleaseAll,
// and the destructor); a poll whose peer went away is dropped unanswered (Abandon). The store
// counts the polls held for each device (SyncStore::AddWaiting).
//
// The store shares the registry's lock because a poll must be held in the same step as its
// device is found to have nothing pending, and polls woken in the same step as the item that
// wakes them is stored: else an item could slip in between and wait for the next poll.
//
// Ownership: the registry owns the store, the replies of the polls it holds and its timer
// thread; it answers the polls still held before it ends.
// Threading: every member may be called from any thread. Replies run, and are dropped, only
// after the lock is released: TakePending hands them to its caller, ReleaseAll and the timer
// run them on their own thread, Abandon drops its poll's there. Store, Hold, TakePending and
// HeldCount need Mutex() held; the thread that holds it calls no other member but NewTicket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/joining_thread.h"
#include "base/core/mutex.h"
#include "base/core/stoppable_condition.h"
#include "sync_server/store.h"

namespace quorel::tools {

class HeldPolls {
 public:
  // Answers a held poll; called once.
  using Reply = std::function<void(const Answer& answer)>;

  // A poll taken out of the registry with its answer, to be given once the lock is released.
  struct Answered {
    Reply reply;
    Answer answer;
    // Dropped with the poll, after the lock: its end waits for an Abandon that may be waiting
    // for the lock.
    base::CancelRegistration registration;

    void Send() const { reply(answer); }
  };

  // The poll a device makes: who asks, and whether it takes items other than text.
  struct Poll {
    std::string device_id;
    bool supports_binary = true;
  };

  HeldPolls(StoreSettings store, base::Duration poll_timeout);
  // Answers the polls still held, then stops the timer thread.
  ~HeldPolls();
  HeldPolls(const HeldPolls&) = delete;
  HeldPolls& operator=(const HeldPolls&) = delete;

  // The lock of the store and the registry: a request's steps on both happen under one hold
  // of it (base::MutexLock lock(polls.Mutex())).
  [[nodiscard]] base::Mutex& Mutex() QUOREL_RETURN_CAPABILITY(mutex_) { return mutex_; }
  [[nodiscard]] SyncStore& Store() QUOREL_REQUIRES(mutex_) { return store_; }

  // Holds the poll `ticket` (from NewTicket()) until `now` + poll_timeout; `registration` is
  // kept as long as the poll is held. False, and nothing held or moved, once the registry is
  // released: the caller answers the poll itself.
  [[nodiscard]] bool Hold(std::uint64_t ticket, Poll poll, const Moment& now, Reply&& reply,
                          base::CancelRegistration&& registration) QUOREL_REQUIRES(mutex_);
  // Takes every held poll that the store now has an item for, with that item.
  [[nodiscard]] std::vector<Answered> TakePending(const Moment& now) QUOREL_REQUIRES(mutex_);
  // The number of polls held.
  [[nodiscard]] std::size_t HeldCount() const QUOREL_REQUIRES(mutex_) { return held_.size(); }

  // A ticket that no other poll has; taken before the poll is looked at, so that its peer's
  // leaving can be told to Abandon at any time.
  [[nodiscard]] std::uint64_t NewTicket() { return next_ticket_++; }
  // Drops the poll `ticket` unanswered, for its peer went away; nothing when it is not held.
  void Abandon(std::uint64_t ticket);
  // Answers every held poll now, and refuses to hold any later one.
  void ReleaseAll();
  // The number of polls held.
  [[nodiscard]] std::size_t Count() const;

 private:
  struct Held {
    Poll poll;
    base::TimePoint deadline;
    Reply reply;
    base::CancelRegistration registration;
  };
  using Deadline = std::pair<base::TimePoint, std::uint64_t>;

  // Removes these held polls, each with the answer it gets now.
  std::vector<Answered> Take(std::span<const std::uint64_t> tickets, const Moment& now)
      QUOREL_REQUIRES(mutex_);
  // The timer thread: answers the polls whose deadline has passed.
  void ExpirePolls(base::StopToken stop);

  const base::Duration poll_timeout_;
  mutable base::Mutex mutex_;
  base::StoppableCondition deadline_changed_;
  SyncStore store_ QUOREL_GUARDED_BY(mutex_);
  std::map<std::uint64_t, Held> held_ QUOREL_GUARDED_BY(mutex_);  // by ticket
  std::set<Deadline> deadlines_ QUOREL_GUARDED_BY(mutex_);        // one per held poll
  bool released_ QUOREL_GUARDED_BY(mutex_) = false;
  std::atomic<std::uint64_t> next_ticket_ = 1;
  base::JoiningThread timer_;
};

}  // namespace quorel::tools
