/*
 * Checks how the system's proxy settings become the environment variables that libcurl reads.
 * ProxyVariablesFrom turns settings and a target host into entries, which are compared as an
 * ordered list. ProxyVariablesFor starts from an environment, whose own proxy variables win. The
 * cases take Manual's two proxies or empty settings and vary one point.
 */
#include "base/net/system_proxies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel::base {
namespace {

// A manual HTTP and HTTPS proxy as System Settings stores them.
SystemProxySettings Manual() {
  SystemProxySettings settings;
  // Flags and ports are strings as well, so the cases below switch a proxy off with "0" and not
  // with a number.
  settings.values = {{"HTTPEnable", "1"},  {"HTTPProxy", "proxy.corp"},   {"HTTPPort", "3128"},
                     {"HTTPSEnable", "1"}, {"HTTPSProxy", "secure.corp"}, {"HTTPSPort", "8443"}};
  return settings;
}

TEST(SystemProxies, DictionaryBecomesTheProxyVariables) {
  struct Case {
    std::string name;
    SystemProxySettings settings;
    std::string host;
    std::vector<std::string> expected;
  };
  SystemProxySettings http_only = Manual();
  http_only.values["HTTPSEnable"] = "0";
  SystemProxySettings no_port = Manual();
  no_port.values.erase("HTTPPort");
  SystemProxySettings ipv6 = Manual();
  ipv6.values["HTTPProxy"] = "fd00::1";
  SystemProxySettings enabled_without_host = Manual();
  enabled_without_host.values["HTTPProxy"] = "";
  SystemProxySettings exceptions = Manual();
  exceptions.exceptions = {"*.local", "169.254/16", "10.*", "192.168.1.*", "localhost", "", "example.com"};
  SystemProxySettings simple = Manual();
  // A name without a dot then bypasses both proxies.
  simple.values["ExcludeSimpleHostnames"] = "1";
  SystemProxySettings pac_only;
  pac_only.values = {{"ProxyAutoConfigEnable", "1"}, {"ProxyAutoConfigURLString", "http://wpad/proxy.pac"}};

  const std::vector<Case> cases = {
      {"nothing set", {}, "sync.example", {}},
      {"both proxies",
       Manual(),
       "sync.example",
       {"http_proxy=http://proxy.corp:3128", "https_proxy=http://secure.corp:8443"}},
      {"a disabled proxy is left out", http_only, "sync.example", {"http_proxy=http://proxy.corp:3128"}},
      {"no port: 80",
       no_port,
       "sync.example",
       {"http_proxy=http://proxy.corp:80", "https_proxy=http://secure.corp:8443"}},
      {"IPv6 proxy in brackets",
       ipv6,
       "sync.example",
       {"http_proxy=http://[fd00::1]:3128", "https_proxy=http://secure.corp:8443"}},
      {"enabled without a host",
       enabled_without_host,
       "sync.example",
       {"https_proxy=http://secure.corp:8443"}},
      {"exceptions in libcurl's form",
       exceptions,
       "sync.example",
       {"http_proxy=http://proxy.corp:3128", "https_proxy=http://secure.corp:8443",
        "no_proxy=.local,169.254.0.0/16,10.0.0.0/8,192.168.1.0/24,localhost,example.com"}},
      {"simple host name goes direct", simple, "nas", {}},
      {"dotted host name still proxied",
       simple,
       "nas.home",
       {"http_proxy=http://proxy.corp:3128", "https_proxy=http://secure.corp:8443"}},
      {"automatic configuration is not read", pac_only, "sync.example", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProxyVariablesFrom(c.settings, c.host).Entries(), c.expected);
  }
}

TEST(SystemProxies, VariablesOfTheProcessComeFirst) {
  // With https_proxy set, the environment must come back unchanged, HOME included, and so the
  // result does not depend on the proxies of the machine that runs the test.
  const Environment environment = {{"https_proxy", "http://mine:1"}, {"HOME", "/h"}};
  EXPECT_EQ(ProxyVariablesFor(environment, "https://sync.example").Entries(), environment.Entries());
}

}  // namespace
}  // namespace quorel::base
