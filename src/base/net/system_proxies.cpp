/*
 * Turns the system's proxy record into the variables libcurl reads, and adds them to an
 * environment that names no proxy of its own. ProxyVariablesFor takes the host out of the URL,
 * hands it with a newly read record to ProxyVariablesFrom, and copies the resulting variables over
 * the caller's. ProxyVariablesFrom builds each proxy URL from the record's enable, host and port
 * entries and joins the rewritten exceptions into one comma-separated no_proxy.
 */
#include "base/net/system_proxies.h"

#include <boost/url/parse.hpp>
#include <charconv>

namespace quorel::base {
namespace {

// Upper-case HTTP_PROXY does not count, as libcurl ignores it too. An environment with only
// no_proxy set still gets the system's proxies.
constexpr std::string_view kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                "ALL_PROXY"};

// A missing key, "0" and an empty text all mean off.
bool Enabled(const SystemProxySettings& settings, std::string_view key) {
  const auto found = settings.values.find(key);
  return found != settings.values.end() && found->second != "0" && !found->second.empty();
}

std::string Value(const SystemProxySettings& settings, std::string_view key) {
  const auto found = settings.values.find(key);
  return found == settings.values.end() ? std::string() : found->second;
}

// "http://host:port" for an enabled proxy, else "".
std::string ProxyUrl(const SystemProxySettings& settings, std::string_view prefix) {
  const std::string enable = std::string(prefix) + "Enable";
  std::string host = Value(settings, std::string(prefix) + "Proxy");
  if (!Enabled(settings, enable) || host.empty()) return {};
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  std::string port = Value(settings, std::string(prefix) + "Port");
  if (port.empty() || port == "0") port = "80";
  return "http://" + host + ":" + port;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// One exception in libcurl's no_proxy form: "*.local" -> ".local", "169.254/16" ->
// "169.254.0.0/16", "10.*" or "10.1.*.*" -> "10.0.0.0/8" or "10.1.0.0/16".
std::string CurlException(std::string_view entry) {
  if (entry.starts_with("*.")) return std::string(entry.substr(1));
  std::string_view address = entry;
  std::string_view bits;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    address = entry.substr(0, slash);
    bits = entry.substr(slash + 1);
  }
  std::vector<std::string_view> octets;
  for (std::size_t from = 0;;) {
    const auto dot = address.find('.', from);
    octets.push_back(address.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  // Counts the leading decimal parts: 2 for both "10.1.*.*" and "169.254/16". The first then needs
  // nothing but "*" after them, the second nothing after them and a decimal prefix length.
  std::size_t numeric = 0;
  while (numeric < octets.size() && AllDigits(octets[numeric])) ++numeric;
  const bool wildcards_after =
      numeric < octets.size() && std::all_of(octets.begin() + static_cast<long>(numeric), octets.end(),
                                             [](std::string_view o) { return o == "*"; });
  const bool abbreviated = numeric == octets.size() && numeric < 4 && AllDigits(bits);
  if (numeric == 0 || numeric > 4 || !(wildcards_after || abbreviated)) return std::string(entry);
  std::string cidr;
  for (std::size_t i = 0; i < 4; ++i) cidr += (i ? "." : "") + std::string(i < numeric ? octets[i] : "0");
  return cidr + "/" + (abbreviated ? std::string(bits) : std::to_string(8 * numeric));
}

// An IPv6 address such as "::1" has no dot either, so the colon test keeps it from passing as a
// simple name.
bool SimpleHostName(std::string_view host) {
  return host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos;
}

}  // namespace

Environment ProxyVariablesFrom(const SystemProxySettings& settings, std::string_view host) {
  Environment variables;
  if (Enabled(settings, "ExcludeSimpleHostnames") && SimpleHostName(host)) return variables;
  if (std::string http = ProxyUrl(settings, "HTTP"); !http.empty()) variables.Set("http_proxy", http);
  if (std::string https = ProxyUrl(settings, "HTTPS"); !https.empty()) variables.Set("https_proxy", https);
  std::string no_proxy;
  for (const std::string& entry : settings.exceptions) {
    if (entry.empty()) continue;
    no_proxy += (no_proxy.empty() ? "" : ",") + CurlException(entry);
  }
  if (!no_proxy.empty()) variables.Set("no_proxy", no_proxy);
  return variables;
}

Environment ProxyVariablesFor(const Environment& environment, std::string_view url) {
  for (const std::string_view name : kProxyVariables) {
    if (!environment.Value(name).empty()) return environment;
  }
  const auto parsed = boost::urls::parse_absolute_uri(url);
  // A URL that does not parse gives an empty host, which SimpleHostName accepts; with
  // ExcludeSimpleHostnames on, no system proxy is then used.
  const std::string host = parsed ? std::string(parsed->host_address()) : std::string();
  Environment variables = environment;
  const Environment system = ProxyVariablesFrom(ReadSystemProxySettings(), host);
  for (const std::string_view name : {"http_proxy", "https_proxy", "no_proxy"}) {
    // A name the system leaves unset keeps the caller's value, so an existing no_proxy survives an
    // empty exception list.
    if (auto value = system.Get(name)) variables.Set(name, *value);
  }
  return variables;
}

}  // namespace quorel::base
