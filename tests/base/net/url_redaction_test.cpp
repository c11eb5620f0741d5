/*
 * Checks that RedactedUrl replaces the user information before the host with *** and leaves the
 * rest of the text as it was.
 */
#include "base/net/url_redaction.h"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

TEST(UrlRedactionTest, HidesUserInformationOnly) {
  // The last @ of the authority ends the user information, so u:p@ss@host leaves no piece of the
  // password behind. The input need not be a valid URL: a space or a missing scheme does not stop
  // the redaction. In host/x//y@z the path has already begun, so its // opens no authority.
  const struct {
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"http://user:pw@127.0.0.1:9", "http://***@127.0.0.1:9"},
      {"https://token@sync.example/base/?wait=1#x", "https://***@sync.example/base/?wait=1#x"},
      {"HTTPS://u:p%40ss@[::1]:8443", "HTTPS://***@[::1]:8443"},
      {"http://u:p@ss@host/", "http://***@host/"},
      {"http://:@host", "http://***@host"},
      {"http://user:pass word@host/", "http://***@host/"},
      {"user:pw@host:9/path", "***@host:9/path"},
      {"//user:pw@host", "//***@host"},
      // An "@" after the authority belongs to the path, query or fragment.
      {"http://host/a@b", "http://host/a@b"},
      {"http://host?mail=a@b", "http://host?mail=a@b"},
      {"http://host#a@b", "http://host#a@b"},
      {"host/x//y@z", "host/x//y@z"},
      {"https://sync.example", "https://sync.example"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RedactedUrl(c.url), c.shown);
  }
}

}  // namespace
}  // namespace quorel::base
