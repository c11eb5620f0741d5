#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cstdint>

#include "base/core/joining_thread.h"
#include "base/core/mutex.h"
#include "base/net/cf_ref_macos.h"
#include "base/net/network_changes.h"

namespace quorel::base {

// One thread runs a run loop with three sources: the dynamic store's notices for the global
// IPv4 and IPv6 state (they change with the primary interface, its addresses and routers),
// the power manager's messages, and a source of our own that stops the loop. Signalling that
// source works also before the loop runs, so no stop is ever lost.
struct NetworkChangeWatcher::Impl {
  explicit Impl(NetworkChangeCallback on_change) : callback(std::move(on_change)) {
    thread = JoiningThread([this] { Run(); });
  }

  ~Impl() {
    {
      const MutexLock lock(mutex);
      stopping = true;
      if (loop != nullptr) {
        CFRunLoopSourceSignal(stop_source);
        CFRunLoopWakeUp(loop);
      }
    }
    thread.Join();
  }

  static void StoreChanged(SCDynamicStoreRef /*store*/, CFArrayRef /*keys*/, void* info) {
    static_cast<Impl*>(info)->callback(kNetworkChanged);
  }

  // The power manager waits for an answer to each question about sleeping (up to 30 s per
  // application that registered): the agent never holds sleep back.
  static void PowerMessage(void* info, io_service_t /*service*/, natural_t type, void* argument) {
    auto& impl = *static_cast<Impl*>(info);
    switch (type) {
      case kIOMessageCanSystemSleep:
      case kIOMessageSystemWillSleep:
        IOAllowPowerChange(impl.root_port, reinterpret_cast<std::intptr_t>(argument));
        break;
      case kIOMessageSystemHasPoweredOn:
        impl.callback(kWokeUp);
        break;
      default:
        break;
    }
  }

  static void Stop(void* /*info*/) { CFRunLoopStop(CFRunLoopGetCurrent()); }

  void WatchStore(CFRunLoopRef here, CfRef<SCDynamicStoreRef>& store, CfRef<CFRunLoopSourceRef>& source) {
    SCDynamicStoreContext context = {0, this, nullptr, nullptr, nullptr};
    store = CfRef<SCDynamicStoreRef>(
        SCDynamicStoreCreate(nullptr, CFSTR("quorel-agent"), &StoreChanged, &context));
    if (!store) return;
    const CfRef<CFStringRef> ipv4(
        SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState, kSCEntNetIPv4));
    const CfRef<CFStringRef> ipv6(
        SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState, kSCEntNetIPv6));
    const void* keys[] = {ipv4.Get(), ipv6.Get()};
    const CfRef<CFArrayRef> watched(CFArrayCreate(nullptr, keys, 2, &kCFTypeArrayCallBacks));
    if (!SCDynamicStoreSetNotificationKeys(store.Get(), watched.Get(), nullptr)) return;
    source = CfRef<CFRunLoopSourceRef>(SCDynamicStoreCreateRunLoopSource(nullptr, store.Get(), 0));
    if (source) CFRunLoopAddSource(here, source.Get(), kCFRunLoopDefaultMode);
  }

  void Run() {
    CFRunLoopRef here = CFRunLoopGetCurrent();
    CfRef<SCDynamicStoreRef> store;
    CfRef<CFRunLoopSourceRef> store_source;
    WatchStore(here, store, store_source);

    IONotificationPortRef power_port = nullptr;
    io_object_t power_notifier = 0;
    root_port = IORegisterForSystemPower(this, &power_port, &PowerMessage, &power_notifier);
    if (root_port != MACH_PORT_NULL) {
      CFRunLoopAddSource(here, IONotificationPortGetRunLoopSource(power_port), kCFRunLoopDefaultMode);
    }

    CFRunLoopSourceContext stop_context = {};
    stop_context.info = this;
    stop_context.perform = &Stop;
    const CfRef<CFRunLoopSourceRef> stop(CFRunLoopSourceCreate(nullptr, 0, &stop_context));
    CFRunLoopAddSource(here, stop.Get(), kCFRunLoopDefaultMode);
    {
      const MutexLock lock(mutex);
      loop = here;
      stop_source = stop.Get();
      if (stopping) CFRunLoopSourceSignal(stop_source);
    }
    CFRunLoopRun();

    if (root_port != MACH_PORT_NULL) {
      IODeregisterForSystemPower(&power_notifier);
      IOServiceClose(root_port);
      IONotificationPortDestroy(power_port);
    }
    if (store_source) CFRunLoopSourceInvalidate(store_source.Get());
  }

  const NetworkChangeCallback callback;
  io_connect_t root_port = MACH_PORT_NULL;  // the watcher's thread only
  Mutex mutex;
  bool stopping QUOREL_GUARDED_BY(mutex) = false;
  CFRunLoopRef loop QUOREL_GUARDED_BY(mutex) = nullptr;
  CFRunLoopSourceRef stop_source QUOREL_GUARDED_BY(mutex) = nullptr;
  JoiningThread thread;
};

NetworkChangeWatcher::NetworkChangeWatcher(NetworkChangeCallback callback)
    : impl_(std::make_unique<Impl>(std::move(callback))) {}

NetworkChangeWatcher::~NetworkChangeWatcher() = default;

}  // namespace quorel::base
