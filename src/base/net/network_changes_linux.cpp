#include "base/core/joining_thread.h"
#include "base/net/network_change_sources_linux.h"
#include "base/net/network_changes.h"

namespace quorel::base {

// Each source watches on its own thread; the scope ends both when the watcher goes.
struct NetworkChangeWatcher::Impl {
  explicit Impl(NetworkChangeCallback on_change)
      : callback(std::move(on_change)),
        scope(Context::Background()),
        routing([this] { WatchRoutingChanges(scope.GetContext(), callback); }),
        logind([this] { WatchLogindWakeUps(scope.GetContext(), callback); }) {}
  ~Impl() { scope.Cancel(); }

  const NetworkChangeCallback callback;
  CancelScope scope;
  JoiningThread routing;
  JoiningThread logind;
};

NetworkChangeWatcher::NetworkChangeWatcher(NetworkChangeCallback callback)
    : impl_(std::make_unique<Impl>(std::move(callback))) {}

NetworkChangeWatcher::~NetworkChangeWatcher() = default;

}  // namespace quorel::base
