/*
 * Exercises the local configuration site over real loopback connections: its secret page address,
 * the open endpoint, the host and origin checks, path cleaning, time-outs and shutdown. The
 * fixture starts a site on an ephemeral port before each test; a test that needs other settings,
 * options or a save callback calls start() again, which replaces it. Ordinary exchanges go through
 * an HTTP client, and raw sockets serve where the exact bytes or the timing matter. A fake opener
 * records the addresses to be opened and works behind the requests, so tests wait for the count
 * they expect before they read its list.
 */
#include "desktop/local_ui.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "base/core/joining_thread.h"
#include "fakes/fake_opener.h"
#include "support/page_client.h"
#include "support/process_stats.h"
#include "support/raw_connection.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using quorel::testing::fetch;
using quorel::testing::PageReply;
using quorel::testing::RawConnection;
using quorel::testing::resident_kib;
using quorel::testing::thread_count;
using quorel::testing::workingSettings;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not see functions in an unnamed
// namespace, so that namespace is closed above and reopened below. The doubled braces in the
// format print as single ones.
void PrintTo(const Settings& settings, std::ostream* out) {
  *out << fmt::format(
      "{{Server=\"{}\" Token=\"{}\" Name=\"{}\" DeviceID=\"{}\" Priority={} PollInterval={}ns Autostart={}}}",
      settings.Server, settings.Token, settings.Name, settings.DeviceID, settings.Priority,
      settings.PollInterval.count(), settings.Autostart);
}

namespace {

// Called on redirects, refusals and malformed requests as well as on normal answers, so a reply
// path that skips the common headers fails its test.
void expect_security_headers(const PageReply& reply) {
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  // Compared as one string, so another directive or another order fails as well. default-src
  // 'none' blocks scripts and images, while inline styles and forms posted to the site itself stay
  // allowed.
  EXPECT_EQ(reply.header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
}

// Holds the one site a test talks to. options_ is read at each start(), so a test can change it
// and start again. Members are destroyed in reverse order, which releases ui_ before the options
// and the opener it was built with.
class LocalUiTest : public ::testing::Test {
 protected:
  void SetUp() override { start(workingSettings()); }

  // ASSERT_TRUE needs a function returning void, so the new site is left in ui_ instead of being
  // returned.
  void start(
      Settings settings, SaveCallback onSave = [](Settings) { return base::Status(); }) {
    // The running site is let go before the next is built, so the fixture never holds two. A port
    // or URL read before this call is stale afterwards.
    ui_.reset();
    auto ui = newLocalUI(std::move(settings), std::move(onSave), options_);
    ASSERT_TRUE(ui) << ui.error().message();
    ui_ = std::move(*ui);
  }

  [[nodiscard]] std::string site() const { return fmt::format("http://127.0.0.1:{}", ui_->port()); }
  [[nodiscard]] std::string page() const { return ui_->URL().substr(site().size()); }
  [[nodiscard]] std::string hostLine() const { return fmt::format("127.0.0.1:{}", ui_->port()); }

  PageReply get(const std::string& path, base::HeaderList headers = {}) const {
    return fetch("GET", site() + path, std::move(headers));
  }

  // Restarts the site with a save callback that waits for `released`, posts a save, and returns
  // its answer to come once the callback is running.
  std::future<PageReply> saveHeldUntil(std::shared_future<void> released) {
    // Shared with the callback, which may still be leaving count_down when this returns.
    const auto entered = std::make_shared<std::latch>(1);
    // Both captures are copies, because the callback goes on waiting after this function has
    // returned and its locals are gone.
    start(workingSettings(), [entered, released](Settings) {
      entered->count_down();
      released.wait();
      return base::Status();
    });
    // The POST gets no answer while the callback waits, so it needs a thread of its own, which
    // launch::async guarantees. The URL is copied into the task, which then needs nothing from ui_
    // while the test closes the site.
    auto save = std::async(std::launch::async, [url = ui_->URL()] {
      return fetch("POST", url + "save", {{"Content-Type", "application/x-www-form-urlencoded"}},
                   "server=https%3A%2F%2Fh&token=t&name=n&priority=1&pollInterval=2");
    });
    // From here on the request is known to be inside the callback. Without this wait a test could
    // call Close() before the save had even arrived, and would measure a shutdown with nothing in
    // flight.
    entered->wait();
    return save;
  }

  // Tests use this and the grace below as lower bounds on elapsed time, which a slow machine
  // cannot break. Their upper bounds are kept wide for the same reason.
  static constexpr base::Duration kHeaderTimeout = 300ms;
  static constexpr base::Duration kCloseGrace = 200ms;
  // Must stay above options_, whose initializer takes the environment from it.
  quorel::testing::FakeOpener opener_;
  // What start() uses: an ephemeral port, and waits far shorter than the product's.
  LocalUiOptions options_{.port = 0,
                          .headerTimeout = kHeaderTimeout,
                          .closeGrace = kCloseGrace,
                          .environment = opener_.environment()};
  std::shared_ptr<localUI> ui_;
};

TEST_F(LocalUiTest, PageAddressHoldsA48CharacterHexSecretThatDiffersPerServer) {
  const std::string first = ui_->URL();
  ASSERT_TRUE(first.starts_with(site() + "/"));
  // page() is the secret between two slashes, 50 characters in all, so starting at 1 and taking
  // size - 2 leaves the 48.
  const std::string secret = page().substr(1, page().size() - 2);
  EXPECT_EQ(secret.size(), 48u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(first.ends_with("/"));
  start(workingSettings());
  // Only the paths are compared: the new site may have another port, which would make the whole
  // URLs differ even with an equal secret.
  EXPECT_NE(ui_->URL().substr(site().size()), "/" + secret + "/");
}

TEST_F(LocalUiTest, OpenEndpointAnswersByParameterAndMethod) {
  struct Case {
    std::string method;
    std::string query;
    int status;
    std::string body;
    bool redirects;
  };
  // The first value of a repeated parameter decides: ping=1&ping=0 answers, ping=0&ping=1
  // redirects. A flag must be exactly 1, so background=true is treated like no flag. Methods other
  // than GET get 405 whatever the query says, and the HEAD row expects no body because HTTP allows
  // none in a reply to HEAD.
  const std::vector<Case> cases = {
      {"GET", "?ping=1", 200, "Quorel is running", false},
      {"GET", "?ping=1&ping=0", 200, "Quorel is running", false},
      {"GET", "?ping=0&ping=1", 302, "", true},
      {"GET", "?background=true", 302, "", true},
      {"GET", "", 302, "", true},
      {"POST", "?ping=1", 405, "method not allowed\n", false},
      {"HEAD", "?ping=1", 405, "", false},
      {"PUT", "?background=1", 405, "method not allowed\n", false},
  };
  // All rows share one site and one opener, so the check of the opener's list after the loop
  // covers all of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " /open" + c.query);
    const PageReply reply = fetch(c.method, site() + "/open" + c.query);
    EXPECT_EQ(reply.status, c.status);
    expect_security_headers(reply);
    if (c.redirects) {
      EXPECT_EQ(reply.header("Location"), ui_->URL());
    } else {
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  // Only a background request opens the page; the opener works in order, so anything the
  // requests above had opened would be listed before this one.
  const PageReply opened = get("/open?ping=1&background=1");
  EXPECT_EQ(opened.status, 200);
  // With both flags set the background answer wins; ping alone would say "Quorel is running".
  EXPECT_EQ(opened.body, "Quorel configuration opened");
  EXPECT_EQ(opened.header("Content-Type"), "text/plain; charset=utf-8");
  expect_security_headers(opened);
  // The reply can arrive before the opener has run, so the list is read only after this wait.
  ASSERT_TRUE(opener_.wait_for(1));
  EXPECT_EQ(opener_.urls(), std::vector<std::string>{ui_->URL()});
}

TEST_F(LocalUiTest, EveryBackgroundRequestOpensThePageOnce) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/open?background=1").status, 200);
  ASSERT_TRUE(opener_.wait_for(3));
  // Repeated requests are not merged: three of them give the same address three times.
  EXPECT_EQ(opener_.urls(), std::vector<std::string>(3, ui_->URL()));
}

TEST_F(LocalUiTest, ServerHintPreFillsTheWorkingSettingsOnlyWhenValid) {
  struct Case {
    std::string name;
    Settings settings;
    std::string query;
    std::string expectedServer;
  };
  // These two records show which gaps a hint tolerates: it is adopted while the token is still
  // blank, but not while the name is.
  Settings noName = workingSettings();
  noName.Name = "";
  Settings noToken = workingSettings();
  noToken.Token = "";
  const std::vector<Case> cases = {
      {"slashes dropped", workingSettings(), "server=https%3A%2F%2Fh%2Fapi%2F%2F", "https://h/api"},
      {"spaces trimmed", workingSettings(), "server=++https%3A%2F%2Fh%2F+", "https://h"},
      {"loopback http", workingSettings(), "server=http%3A%2F%2F127.0.0.1%3A8080", "http://127.0.0.1:8080"},
      {"wrong scheme", workingSettings(), "server=ftp%3A%2F%2Fh", "https://sync.example"},
      {"plain http elsewhere", workingSettings(), "server=http%3A%2F%2Fh", "https://sync.example"},
      {"name missing", noName, "server=https%3A%2F%2Fh", "https://sync.example"},
      {"token missing", noToken, "server=https%3A%2F%2Fh", "https://h"},
      {"blank hint", workingSettings(), "server=+++", "https://sync.example"},
      {"first value only", workingSettings(), "server=https%3A%2F%2Fa&server=https%3A%2F%2Fb", "https://a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An adopted hint stays in the working settings, so each row needs a new site to begin from
    // its own record.
    start(c.settings);
    const PageReply reply = get("/open?ping=1&" + c.query);
    // A refused hint is no error to the caller: the ping is answered as usual.
    EXPECT_EQ(reply.status, 200);
    Settings expected = c.settings;
    expected.Server = c.expectedServer;
    // Comparing the whole record shows that a hint changes nothing but the server.
    EXPECT_EQ(ui_->WorkingSettings(), expected);
  }
}

TEST_F(LocalUiTest, RequestsFromOtherSitesGetThePlainRedirect) {
  struct Case {
    std::string site;
    bool honoured;
  };
  // Browsers send Sec-Fetch-Site to tell how the requesting page relates to the target; "none"
  // marks a request no page caused, such as a typed address. The value is matched without regard
  // to case. Requests without the header are honoured too, as the plain get() calls of other tests
  // show.
  const std::vector<Case> cases = {
      {"cross-site", false}, {"same-site", false}, {"Cross-Site", false},
      {"same-origin", true}, {"none", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    start(workingSettings());
    const PageReply reply =
        get("/open?ping=1&background=1&server=https%3A%2F%2Fattacker.example", {{"Sec-Fetch-Site", c.site}});
    expect_security_headers(reply);
    if (c.honoured) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(ui_->WorkingSettings().Server, "https://attacker.example");
    } else {
      EXPECT_EQ(reply.status, 302);
      // A foreign request is treated as if it had no parameters: ping, background and server are
      // all ignored and the browser is sent to the page.
      EXPECT_EQ(reply.header("Location"), ui_->URL());
      EXPECT_EQ(ui_->WorkingSettings(), workingSettings());
    }
  }
  // Two sites were honoured with background=1; the foreign ones opened nothing before them.
  ASSERT_TRUE(opener_.wait_for(2));
  EXPECT_EQ(opener_.urls().size(), 2u);
}

TEST_F(LocalUiTest, RoutesPathCleaningAndNotFound) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string location;  // for redirects
    std::string body;      // for error replies
  };
  // The page address without its last slash, which redirects to the page instead of being served.
  const std::string secretPath = page().substr(0, page().size() - 1);
  // The path is decoded, then cleaned, then routed. A path that changes in cleaning gets a 301
  // with its query kept, so "//open?ping=1" goes to "/open?ping=1", while "/%6Fpen" is already
  // clean once decoded and is served. A trailing slash survives cleaning, but a final ".." or "."
  // adds none: "/a//b/../" gives "/a/" and "/open/." gives "/open". Location is escaped afresh,
  // which turns "(1)!" into "%281%29%21". An unknown path is 404 for POST too, since 405 needs a
  // known route.
  const std::vector<Case> cases = {
      {"GET", "/", 404, "", "404 page not found\n"},
      {"GET", "/save", 404, "", "404 page not found\n"},
      {"GET", "/open/", 404, "", "404 page not found\n"},
      {"GET", "/" + std::string(48, '0') + "/", 404, "", "404 page not found\n"},
      {"POST", "/nothing", 404, "", "404 page not found\n"},
      {"GET", secretPath, 301, page(), ""},
      {"GET", secretPath + "?x=1", 301, page() + "?x=1", ""},
      {"POST", secretPath, 301, page(), ""},
      {"GET", "//open?ping=1", 301, "/open?ping=1", ""},
      {"GET", "/a/../open?ping=1", 301, "/open?ping=1", ""},
      {"GET", "/./open", 301, "/open", ""},
      {"GET", page() + "./", 301, page(), ""},
      {"GET", page() + "x/..", 301, secretPath, ""},
      {"GET", "/x%20y/../", 301, "/", ""},
      {"GET", "/%2e%2e/open?ping=1", 301, "/open?ping=1", ""},
      {"GET", "/open/.", 301, "/open", ""},
      {"GET", "/a//b/../", 301, "/a/", ""},
      {"GET", "/x/../caf%C3%A9%20(1)!+$&,:;=@~?q", 301, "/caf%C3%A9%20%281%29%21+$&,:;=@~?q", ""},
      {"GET", page() + "x", 404, "", "404 page not found\n"},
      {"GET", page() + "save/", 404, "", "404 page not found\n"},
      {"POST", page(), 405, "", "method not allowed\n"},
      {"GET", page() + "save", 405, "", "method not allowed\n"},
      {"GET", "/%6Fpen?ping=1", 200, "", "Quorel is running"},
      {"GET", "/%zz", 400, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Sent as is: an HTTP client library would clean the path itself.
    const PageReply reply = quorel::testing::raw_fetch(
        ui_->port(),
        c.method + " " + c.target + " HTTP/1.1\r\nHost: " + hostLine() + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, c.status);
    expect_security_headers(reply);
    // Rows that are no redirect have an empty location, so this also checks that their replies
    // name none.
    EXPECT_EQ(reply.header("Location"), c.location);
    // An empty body in a row means the body is not checked, as for the redirects and the 400.
    EXPECT_TRUE(c.body.empty() || reply.body == c.body) << reply.body;
    // The next line reads as "if a plain error, then text/plain"; redirects and the 400 are left
    // out of it.
    const bool plainError = c.status == 404 || c.status == 405;
    EXPECT_TRUE(!plainError || reply.header("Content-Type") == "text/plain; charset=utf-8");
  }
}

// The 302 is read as it stands and not followed, so its own body can be compared.
TEST_F(LocalUiTest, RedirectOfAGetCarriesAShortLinkBody) {
  const PageReply reply = get("/open");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.body, "<a href=\"" + ui_->URL() + "\">Found</a>.\n\n");
}

TEST_F(LocalUiTest, OnlyTheServersOwnHostIsAnswered) {
  struct Case {
    std::string name;
    std::string hostLines;  // header lines, each ending in CRLF; "PORT" stands for the server's port
    int status;
  };
  const std::vector<Case> cases = {
      {"loopback address", "Host: 127.0.0.1:PORT\r\n", 200},
      {"localhost", "Host: localhost:PORT\r\n", 200},
      {"localhost in capitals", "Host: LOCALHOST:PORT\r\n", 200},
      {"foreign host", "Host: attacker.example:PORT\r\n", 403},
      {"rebinding name", "Host: localhost.example.com:PORT\r\n", 403},
      {"address without port", "Host: 127.0.0.1\r\n", 403},
      {"localhost without port", "Host: localhost\r\n", 403},
      {"other port", "Host: 127.0.0.1:1\r\n", 403},
      {"other loopback address", "Host: 127.0.0.2:PORT\r\n", 403},
      {"empty", "Host: \r\n", 403},
      {"missing", "", 403},
      {"twice", "Host: 127.0.0.1:PORT\r\nHost: attacker.example\r\n", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request carries a server hint, which an accepted row leaves in the working settings; a
    // new site keeps it out of the next row.
    start(workingSettings());
    std::string hostLines = c.hostLines;
    if (const auto at = hostLines.find("PORT"); at != std::string::npos) {
      // Replaces the four letters of the word, so with port 4321 "Host: localhost:PORT" becomes
      // "Host: localhost:4321". No row has the word twice.
      hostLines.replace(at, 4, std::to_string(ui_->port()));
    }
    // HTTP/1.0, so that a request without Host is well-formed.
    const PageReply reply = quorel::testing::raw_fetch(
        ui_->port(), "GET /open?ping=1&background=1&server=https%3A%2F%2Fattacker.example HTTP/1.0\r\n" +
                         hostLines + "\r\n");
    EXPECT_EQ(reply.status, c.status);
    expect_security_headers(reply);
    const bool refused = c.status == 403;
    // A refusal has to come before the query takes effect, so the hint in a refused request must
    // leave the server as it was.
    EXPECT_EQ(ui_->WorkingSettings().Server, refused ? "https://sync.example" : "https://attacker.example");
    EXPECT_EQ(reply.body, refused ? "403 forbidden: unknown host\n" : "Quorel configuration opened");
  }
  // The three allowed forms asked for the page; the refused ones opened nothing before them.
  ASSERT_TRUE(opener_.wait_for(3));
  EXPECT_EQ(opener_.urls().size(), 3u);
}

TEST_F(LocalUiTest, SecondServerOnTheSamePortReportsTheBusyAddress) {
  LocalUiOptions same_port = options_;
  // The ephemeral port the running site was given, which is therefore certain to be taken.
  same_port.port = ui_->port();
  auto second = newLocalUI(
      workingSettings(), [](Settings) { return base::Status(); }, same_port);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("start local configuration UI: listen tcp 127.0.0.1:"))
      << second.error().message();
  EXPECT_NE(second.error().message().find("address already in use"), std::string::npos);
  // The failed start must not disturb the site that already holds the port.
  EXPECT_EQ(get("/open?ping=1").status, 200);
}

TEST_F(LocalUiTest, SlowHeadersAreCutOffAfterTheHeaderTimeoutWhileOthersAreServed) {
  // This connection finishes one exchange first and then idles through the whole test, to set an
  // idle connection apart from one with unfinished headers.
  RawConnection kept(ui_->port());
  kept.send("GET /open?ping=1 HTTP/1.1\r\nHost: " + hostLine() + "\r\n\r\n");
  ASSERT_NE(kept.read_answer().find("Quorel is running"), std::string::npos);

  // Taken before the connection opens, so the measured time cannot come out shorter than the
  // server's own wait.
  const auto started = std::chrono::steady_clock::now();
  RawConnection slow(ui_->port());
  // The blank line that ends the headers is left out on purpose, so this request never becomes
  // complete.
  slow.send("GET /open?ping=1 HTTP/1.1\r\nHost: " + hostLine() + "\r\n");
  // Shows that an unfinished request does not hold up other clients.
  EXPECT_EQ(get("/open?ping=1").status, 200);
  // Another header line does not buy more time.
  slow.send("X-Slow: 1\r\n");
  EXPECT_TRUE(slow.closed_within(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kHeaderTimeout);
  EXPECT_EQ(slow.read_until(""), "");

  // The kept-alive connection idles longer than the header time-out and is still served.
  kept.send("GET /open?ping=1 HTTP/1.1\r\nHost: " + hostLine() + "\r\n\r\n");
  EXPECT_NE(kept.read_answer().find("Quorel is running"), std::string::npos);
}

TEST_F(LocalUiTest, CloseGivesARequestInFlightTheGraceThenStops) {
  // The save callback is held until set_value() below, so the request cannot finish within the
  // grace and Close() has to give up on it.
  std::promise<void> release;
  auto save = saveHeldUntil(release.get_future().share());
  const auto started = std::chrono::steady_clock::now();
  ui_->Close();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, kCloseGrace);
  EXPECT_LT(took, 5s);
  // Status 0 stands for no HTTP answer at all: the held request was cut off. The next line expects
  // the same for a new request, since the port no longer answers.
  EXPECT_EQ(save.get().status, 0);
  EXPECT_EQ(get("/open?ping=1").status, 0);
  // The callback is still waiting although the site is closed, so it is let go before the site
  // itself is released.
  release.set_value();
  ui_.reset();
}

// The product's own limits: three seconds for the headers, one second of grace on Close.
TEST_F(LocalUiTest, ProductWaitsAreThreeSecondsForHeadersAndOneSecondOnClose) {
  // Leaving out the two waits brings back the defaults of LocalUiOptions. SetUp() has already
  // started a site with the short ones, so a restart has to follow; saveHeldUntil() below restarts
  // with these options too.
  options_ = {.port = 0, .environment = opener_.environment()};
  start(workingSettings());
  const auto started = std::chrono::steady_clock::now();
  RawConnection slow(ui_->port());
  slow.send("GET /open?ping=1 HTTP/1.1\r\nHost: " + hostLine() + "\r\n");
  // Half a second below the limit the connection must still be open, which catches a time-out that
  // is too short.
  EXPECT_FALSE(slow.closed_within(2500ms));
  EXPECT_TRUE(slow.closed_within(10s));
  // This bound and the 900 ms below sit 100 ms under the nominal limits to leave room for timer
  // differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);

  std::promise<void> release;
  auto save = saveHeldUntil(release.get_future().share());
  const auto closing = std::chrono::steady_clock::now();
  ui_->Close();
  const auto took = std::chrono::steady_clock::now() - closing;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(save.get().status, 0);
  release.set_value();
  ui_.reset();
}

TEST_F(LocalUiTest, CloseAnswersARequestThatFinishesWithinTheGrace) {
  std::promise<void> release;
  auto save = saveHeldUntil(release.get_future().share());
  // Close() blocks during the grace, so it runs on its own thread while this one releases the
  // callback. Whichever comes first, the save must still be answered, here with the 303 that
  // follows an accepted form.
  base::JoiningThread closer([this] { ui_->Close(); });
  release.set_value();
  closer.Join();
  EXPECT_EQ(save.get().status, 303);
}

TEST_F(LocalUiTest, TwoHundredIdleConnectionsHoldNoThreadsAndLittleMemory) {
  // Warm up what one exchange allocates for good, so that only the connections are counted.
  EXPECT_EQ(get("/open?ping=1").status, 200);
  const int threadsBefore = thread_count();
  const long memoryBefore = resident_kib(::getpid());
  // Keeps the connections open until the end of the test; a connection destroyed in the loop would
  // not be counted.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    auto connection = std::make_unique<RawConnection>(ui_->port());
    ASSERT_TRUE(connection->connected());
    connection->send("GET /open?ping=1 HTTP/1.1\r\nHost: " + hostLine() + "\r\n\r\n");
    // Reading the whole answer makes sure the exchange is over and the connection really idle
    // before the next one opens.
    ASSERT_NE(connection->read_answer().find("Quorel is running"), std::string::npos) << i;
    idle.push_back(std::move(connection));
  }
  // Equality, not a limit: even one thread per connection, or a pool that grows with load, would
  // fail.
  EXPECT_EQ(thread_count(), threadsBefore);
  // Client and server share this process, so the growth includes the test's own ends of the
  // connections.
  const long growth = resident_kib(::getpid()) - memoryBefore;
  RecordProperty("resident_growth_kib", static_cast<int>(growth));
  // 10 MiB over 200 connections allows about 51 KiB for each.
  EXPECT_LT(growth, 10 * 1024);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/open?ping=1").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The oldest and the newest connection must still answer, so the low cost does not come from
  // dropping idle ones.
  for (auto* connection : {idle.front().get(), idle.back().get()}) {
    connection->send("GET /open?ping=1 HTTP/1.1\r\nHost: " + hostLine() + "\r\n\r\n");
    EXPECT_NE(connection->read_answer().find("Quorel is running"), std::string::npos);
  }
}

TEST(AdoptServerHintTest, KeepsEverythingButTheServer) {
  Settings settings = workingSettings();
  settings.Token = "";
  // The record is changed in place and the result tells whether the hint was taken. The blank
  // token neither prevents that nor gets filled in, and both trailing slashes go.
  EXPECT_TRUE(adoptServerHint(settings, "https://h/x//"));
  EXPECT_EQ(settings.Server, "https://h/x");
  EXPECT_EQ(settings.Token, "");
  // "h" has no scheme and is refused, which leaves the server adopted before.
  EXPECT_FALSE(adoptServerHint(settings, "h"));
  EXPECT_EQ(settings.Server, "https://h/x");
}

}  // namespace
}  // namespace quorel::desktop
