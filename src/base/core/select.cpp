#include "base/core/select.h"

#include <random>
#include <vector>

namespace quorel::base {

// Runs one Select: attaches the waiter to every source, then looks at the sources, starting at
// a random one, each time the waiter is woken. Claims (rendezvous signals) are accepted only
// while it waits, and the choice is made under the waiter's lock, so a signal that is not
// taken is refused to its sender rather than silently dropped here.
class SelectLoop {
 public:
  static std::size_t Run(std::initializer_list<SelectCase> list) {
    const std::vector<const SelectCase*> cases = Pointers(list);
    const auto waiter = std::make_shared<SelectWaiter>();
    std::vector<std::shared_ptr<void>> attachments;
    attachments.reserve(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) attachments.push_back(cases[i]->attach_(waiter, i));

    const std::size_t chosen = Wait(*waiter, cases);
    attachments.clear();
    cases[chosen]->run_();
    return chosen;
  }

 private:
  static std::vector<const SelectCase*> Pointers(std::initializer_list<SelectCase> list) {
    std::vector<const SelectCase*> cases;
    for (const auto& c : list) cases.push_back(&c);
    return cases;
  }

  static std::size_t Wait(SelectWaiter& waiter, const std::vector<const SelectCase*>& cases) {
    thread_local std::minstd_rand random(std::random_device{}());
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, cases.size() - 1)(random);
    const MutexLock lock(waiter.mu_);
    waiter.waiting_ = true;
    for (;;) {
      if (waiter.claimed_) return *waiter.claimed_;
      for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::size_t i = (first + k) % cases.size();
        if (cases[i]->try_take_()) {
          waiter.waiting_ = false;
          return i;
        }
      }
      waiter.changed_.Wait(waiter.mu_);
    }
  }
};

SelectCase OnSignal(Rendezvous& signal, std::function<void()> handle) {
  return SelectCase(
      [&signal](const std::shared_ptr<SelectWaiter>& waiter, std::size_t index) {
        signal.AddReader(waiter, index);
        return std::shared_ptr<void>(nullptr,
                                     [&signal, raw = waiter.get()](void*) { signal.RemoveReader(raw); });
      },
      [] { return false; }, std::move(handle));
}

SelectCase OnDone(const Context& ctx, std::function<void()> handle) {
  return SelectCase(
      [ctx](const std::shared_ptr<SelectWaiter>& waiter, std::size_t) {
        return std::shared_ptr<void>(
            std::make_shared<CancelRegistration>(ctx.OnCancel([waiter] { waiter->Notify(); })));
      },
      [ctx] { return ctx.Done(); }, std::move(handle));
}

std::size_t Select(std::initializer_list<SelectCase> cases) { return SelectLoop::Run(cases); }

}  // namespace quorel::base
