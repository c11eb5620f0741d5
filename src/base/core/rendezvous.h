// A signal without a buffer: TryDeliver() succeeds only when a Select is waiting on it at that
// moment, and that Select then takes it. A signal that finds no waiting reader is lost, as a
// click on a menu item is lost while its reader is busy.
//
// Ownership: shared through std::shared_ptr by the sender and the reader.
// Threading: every member may be called from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/core/mutex.h"
#include "base/core/select_waiter.h"

namespace quorel::base {

class Rendezvous {
 public:
  Rendezvous() = default;
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  // True when a waiting reader took the signal.
  bool TryDeliver() {
    std::vector<std::pair<std::shared_ptr<SelectWaiter>, std::size_t>> readers;
    {
      const MutexLock lock(mu_);
      readers = readers_;
    }
    return std::ranges::any_of(readers,
                               [](const auto& reader) { return reader.first->Claim(reader.second); });
  }

  // For Select: `waiter` takes signals as case `index` until it is removed.
  void AddReader(std::shared_ptr<SelectWaiter> waiter, std::size_t index) {
    const MutexLock lock(mu_);
    readers_.emplace_back(std::move(waiter), index);
  }
  void RemoveReader(const SelectWaiter* waiter) {
    const MutexLock lock(mu_);
    std::erase_if(readers_, [waiter](const auto& reader) { return reader.first.get() == waiter; });
  }

 private:
  Mutex mu_;
  std::vector<std::pair<std::shared_ptr<SelectWaiter>, std::size_t>> readers_ QUOREL_GUARDED_BY(mu_);
};

}  // namespace quorel::base
