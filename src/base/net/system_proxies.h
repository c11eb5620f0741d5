// The system's own proxy settings, for a program started without proxy variables: a desktop
// client that launchd starts has none, while the user set a proxy in System Settings.
//
// macOS keeps the settings as a dictionary (SCDynamicStoreCopyProxies); it is read into a
// plain record, and the record into the proxy variables that HttpClientOptions takes. Only the
// manual HTTP and HTTPS proxies and their exception list are used: automatic configuration
// (PAC files, WPAD) is not supported. Linux has no such store: there the record is empty.
//
// Threading: all functions may be called from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/environment.h"

namespace quorel::base {

// The dictionary's entries: numbers in decimal, texts as they are ("HTTPEnable" -> "1",
// "HTTPProxy" -> "proxy.example", "HTTPPort" -> "3128", ...), and "ExceptionsList" apart.
struct SystemProxySettings {
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> exceptions;
};

// http_proxy, https_proxy and no_proxy for a connection to `host` (a host name or address,
// without port), from the enabled HTTP and HTTPS proxies (port 80 when none is given) and the
// exception list ("*.local" and ".local" name a domain, "169.254/16" and "10.*" address
// ranges). With ExcludeSimpleHostnames set, a host name without a dot goes direct.
[[nodiscard]] Environment ProxyVariablesFrom(const SystemProxySettings& settings, std::string_view host);

// The system's settings now; empty when there are none or they cannot be read.
[[nodiscard]] SystemProxySettings ReadSystemProxySettings();

// `environment` itself when it sets any proxy variable (http_proxy, https_proxy, HTTPS_PROXY,
// all_proxy, ALL_PROXY, non-empty), else the system's proxies for the host of `url`.
[[nodiscard]] Environment ProxyVariablesFor(const Environment& environment, std::string_view url);

}  // namespace quorel::base
