/*
 * Checks how URLs are taken apart and how their hosts are judged, using table rows that pair an
 * input with its expected result. IsLoopback and UrlHostname are tested on bare strings, ParseUrl
 * and ParseUrlReference mainly on whether they accept a text. The transport test parses with
 * ParseUrlReference and hands the result to TransportOf, so a row there must parse before its
 * verdict is compared. The loops trace the input of the current row, so a failure names it.
 */
#include "base/net/net_address.h"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

TEST(IsLoopbackTest, AcceptsOnlyStrictLoopbackAddresses) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.9.9.9", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"::FFFF:127.1.2.3", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"0.0.0.0", false},
      {"192.168.1.2", false},
      {"::", false},
      {"::2", false},
      {"::127.0.0.1", false},
      {"::fffe:127.0.0.1", false},
      {"::ffff:128.0.0.1", false},
      {"127.0.0.01", false},
      {"0127.0.0.1", false},
      {"127.1", false},
      {"127.0.0.1.", false},
      {"127.0.0.256", false},
      {"2130706433", false},
      {"0x7f.0.0.1", false},
      {"::1%lo", false},
      {"[::1]", false},
      {"localhost", false},
      {"", false},
      {" 127.0.0.1", false},
      {std::string_view("127.0.0.1\0x", 11), false},
  };
  for (const Case& c : cases) {
    // Printed as a quoted string with escapes, so the empty host and the embedded NUL stay visible
    // in a failure message.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.host)));
    EXPECT_EQ(IsLoopback(c.host), c.loopback);
  }
}

TEST(UrlHostnameTest, DropsNumericPortsAndIpv6Brackets) {
  struct Case {
    std::string_view host_and_port;
    std::string_view hostname;
  };
  // The text after the last colon is cut off only if it is empty or all digits, so
  // example.com:http stays whole. Brackets go only as a pair. Without them the last colon of ::1
  // is taken for the port's, which leaves ":", so an IPv6 host must arrive bracketed.
  const Case cases[] = {
      {"example.com", "example.com"},
      {"example.com:8080", "example.com"},
      {"example.com:", "example.com"},
      {"example.com:http", "example.com:http"},
      {"[::1]:9000", "::1"},
      {"[::1]", "::1"},
      {"[::1]:", "::1"},
      {"::1", ":"},
      {"[fe80::1%25en0]:80", "fe80::1%25en0"},
      {"127.0.0.1:1", "127.0.0.1"},
      {"", ""},
      {"[", "["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_and_port);
    EXPECT_EQ(UrlHostname(c.host_and_port), c.hostname);
  }
}

TEST(ParseUrlTest, RequiresAPathAfterAnAuthorityToBeginWithSlash) {
  struct Case {
    std::string_view text;
    bool parses;
  };
  const Case cases[] = {
      {"https://h", true},
      {"https://h/a/b?q=1#f", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1?x", true},
      {"http://127.0.0.1#x", true},
      {"http://[::1]:9000/", true},
      {"mailto:someone", true},
      {"quorel://", true},
      {"http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1:80evil", false},
      {"http://[::1]evil/", false},
      {"https://h:abc", false},
      {"http://a b", false},
      {"no scheme", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUrl(c.text).has_value(), c.parses);
  }
  // Scheme and host keep the case they were written in, so code that compares them has to allow
  // for it. The user part is not in encoded_host_and_port.
  const auto url = ParseUrl("HTTP://user@Example.com:81/p");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "HTTP");
  EXPECT_EQ(url->encoded_host_and_port(), "Example.com:81");
}

// References without a scheme parse too, under the same rule for a path after an authority.
TEST(ParseUrlReferenceTest, AcceptsReferencesButNotAPathGluedToTheAuthority) {
  struct Case {
    std::string_view text;
    bool reference;  // ParseUrlReference
    bool absolute;   // ParseUrl
  };
  const Case cases[] = {
      {"https://h/a", true, true},
      {"//h", true, false},
      {"//h/a?q#f", true, false},
      {"/a/b", true, false},
      {"", true, false},
      {"//127.0.0.1.evil.example", false, false},
      {"//h:abc", false, false},
      {"https://h:abc", false, false},
      {"http://a b", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUrlReference(c.text).has_value(), c.reference);
    EXPECT_EQ(ParseUrl(c.text).has_value(), c.absolute);
  }
}

TEST(UrlTransportTest, PlainHttpOnlyToThisComputer) {
  struct Case {
    std::string_view url;
    UrlTransport transport;
  };
  const Case cases[] = {
      {"https://sync.example.com", UrlTransport::kHttps},
      {"HTTPS://h:8443/x", UrlTransport::kHttps},
      {"http://localhost", UrlTransport::kLocalHttp},
      {"HTTP://localhost:8080/api", UrlTransport::kLocalHttp},
      {"http://127.0.0.1", UrlTransport::kLocalHttp},
      {"http://127.9.9.9:1", UrlTransport::kLocalHttp},
      {"http://[::1]:9000", UrlTransport::kLocalHttp},
      {"http://[::ffff:127.0.0.1]", UrlTransport::kLocalHttp},
      {"http://user@127.0.0.1", UrlTransport::kLocalHttp},
      {"http://h", UrlTransport::kRemoteHttp},
      {"http://LOCALHOST", UrlTransport::kRemoteHttp},
      {"http://localhost.", UrlTransport::kRemoteHttp},
      {"http://%6cocalhost", UrlTransport::kRemoteHttp},
      {"http://%31%32%37.0.0.1", UrlTransport::kRemoteHttp},
      {"http://127.0.0.1@evil.example", UrlTransport::kRemoteHttp},
      {"http://127.1", UrlTransport::kRemoteHttp},
      {"http://[::2]", UrlTransport::kRemoteHttp},
      {"http:", UrlTransport::kRemoteHttp},
      {"ftp://localhost", UrlTransport::kOther},
      {"https+x://localhost", UrlTransport::kOther},
      {"//localhost", UrlTransport::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // ParseUrlReference rather than ParseUrl, so that //localhost, which has no scheme, also
    // reaches TransportOf.
    const auto url = ParseUrlReference(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(TransportOf(*url), c.transport);
  }
}

TEST(ParseUrlTest, TakesOneCharacterAfterTheScheme) {
  struct Case {
    std::string_view text;
    bool parses;
  };
  // The shortest non-empty rest: ? and # open an empty query and fragment, x and / are paths,
  // while [ and the byte 0xff may stand in none of these places.
  const Case cases[] = {
      {"h:?", true}, {"h:#", true}, {"h:x", true}, {"h:/", true}, {"h:[", false}, {"h:\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUrl(c.text).has_value(), c.parses);
  }
}

}  // namespace
}  // namespace quorel::base
