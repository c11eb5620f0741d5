/*
 * Reads the proxy dictionary of macOS into the plain record. ReadSystemProxySettings lets Core
 * Foundation call ReadEntry for each key and value, with the record passed through the untyped
 * context pointer, and Text converts the strings to UTF-8.
 */
#include <SystemConfiguration/SystemConfiguration.h>

#include <string>

#include "base/net/cf_ref_macos.h"
#include "base/net/system_proxies.h"

namespace quorel::base {
namespace {

std::string Text(CFStringRef string) {
  const CFIndex length = CFStringGetLength(string);
  // The worst-case UTF-8 size plus one for the terminating NUL; the text is cut to its real length
  // after the conversion.
  const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string text(static_cast<std::size_t>(capacity), '\0');
  if (!CFStringGetCString(string, text.data(), capacity, kCFStringEncodingUTF8)) return {};
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

// One entry: texts as they are, numbers in decimal; other kinds are not read.
void ReadEntry(const void* key, const void* value, void* context) {
  auto& settings = *static_cast<SystemProxySettings*>(context);
  if (CFGetTypeID(key) != CFStringGetTypeID()) return;
  const std::string name = Text(static_cast<CFStringRef>(key));
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) {
    settings.values[name] = Text(static_cast<CFStringRef>(value));
  } else if (type == CFNumberGetTypeID()) {
    long long number = 0;
    // The call reports false when the number does not fit without loss, and the key then stays
    // absent.
    if (CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &number))
      settings.values[name] = std::to_string(number);
  } else if (type == CFArrayGetTypeID() && name == "ExceptionsList") {
    const auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      const void* item = CFArrayGetValueAtIndex(array, i);
      // List items that are not strings are skipped, as the cast below is valid for strings only.
      if (CFGetTypeID(item) == CFStringGetTypeID())
        settings.exceptions.push_back(Text(static_cast<CFStringRef>(item)));
    }
  }
}

}  // namespace

SystemProxySettings ReadSystemProxySettings() {
  SystemProxySettings settings;
  // By Core Foundation's naming rule a "Copy" function hands its caller a reference to release.
  // The result may be null, and the record then stays empty.
  const CfRef<CFDictionaryRef> proxies(SCDynamicStoreCopyProxies(nullptr));
  if (proxies) CFDictionaryApplyFunction(proxies.Get(), &ReadEntry, &settings);
  return settings;
}

}  // namespace quorel::base
