// Waiting on several sources at once: channels (a queued value), rendezvous signals (a signal
// sent while the select waits) and contexts (ended). Select waits for the first ready source
// and runs its handler. No source has priority: when several are ready, the one taken first
// is chosen at random.
//
//   base::Select({base::OnDone(ctx, [&] { running = false; }),
//                 base::OnValue(*texts, [&](std::string text) { Show(text); }),
//                 base::OnSignal(*clicks, [&] { Open(); })});
//
// Threading: Select may be called from any thread; the handler runs on the calling thread,
// after every lock has been released. The sources must outlive the call.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/core/channel.h"
#include "base/core/context.h"
#include "base/core/rendezvous.h"
#include "base/core/select_waiter.h"

namespace quorel::base {

// One source of a Select and what to do when it is chosen. Made by OnValue, OnSignal, OnDone.
class SelectCase {
 public:
  // Keeps `waiter` attached to the source for as long as the returned handle lives.
  using Attach =
      std::function<std::shared_ptr<void>(const std::shared_ptr<SelectWaiter>& waiter, std::size_t index)>;
  // Takes what the source has ready, true if it had something; never waits.
  using TryTake = std::function<bool()>;

  SelectCase(Attach attach, TryTake try_take, std::function<void()> run)
      : attach_(std::move(attach)), try_take_(std::move(try_take)), run_(std::move(run)) {}

 private:
  friend class SelectLoop;
  Attach attach_;
  TryTake try_take_;
  std::function<void()> run_;
};

// A value queued in `channel`. A closed and empty channel is never ready.
template <class T>
SelectCase OnValue(Channel<T>& channel, std::type_identity_t<std::function<void(T)>> handle) {
  auto taken = std::make_shared<std::optional<T>>();
  return SelectCase(
      [&channel](const std::shared_ptr<SelectWaiter>& waiter, std::size_t) {
        channel.AddWaiter(waiter);
        return std::shared_ptr<void>(nullptr,
                                     [&channel, raw = waiter.get()](void*) { channel.RemoveWaiter(raw); });
      },
      [&channel, taken] {
        *taken = channel.TryReceive();
        return taken->has_value();
      },
      [taken, handle = std::move(handle)] { handle(std::move(**taken)); });
}

// A signal delivered to `signal` while the Select waits.
SelectCase OnSignal(Rendezvous& signal, std::function<void()> handle);

// `ctx` has ended.
SelectCase OnDone(const Context& ctx, std::function<void()> handle);

// Waits until one of `cases` (at least one) is ready, runs its handler and returns its position.
std::size_t Select(std::initializer_list<SelectCase> cases);

}  // namespace quorel::base
