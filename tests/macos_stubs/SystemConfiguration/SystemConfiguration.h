// Stands in for Darwin's <SystemConfiguration/SystemConfiguration.h> in
// scripts/check-macos-syntax only: the dynamic store calls the macOS sources use.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

// Declares the dynamic store calls for watching network settings and reading the proxies. A store
// is created with a callback, told which keys to watch, and then delivers changes through a run
// loop source.
typedef const struct __SCDynamicStore* SCDynamicStoreRef;

typedef struct {
  CFIndex version;
  // Comes back as the last argument of SCDynamicStoreCallBack.
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} SCDynamicStoreContext;

typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);

extern const CFStringRef kSCDynamicStoreDomainState;
extern const CFStringRef kSCEntNetIPv4;
extern const CFStringRef kSCEntNetIPv6;

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name,
                                       SCDynamicStoreCallBack callout, SCDynamicStoreContext* context);
// Builds the key for a global network entity, such as IPv4 in the State domain; the caller
// releases it.
CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef allocator, CFStringRef domain,
                                                       CFStringRef entity);
// Keys match exactly, while patterns are regular expressions.
Boolean SCDynamicStoreSetNotificationKeys(SCDynamicStoreRef store, CFArrayRef keys, CFArrayRef patterns);
CFRunLoopSourceRef SCDynamicStoreCreateRunLoopSource(CFAllocatorRef allocator, SCDynamicStoreRef store,
                                                     CFIndex order);
// The caller owns the returned dictionary, which may be null.
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);
}
