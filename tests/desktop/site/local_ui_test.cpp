/*
 * Runs the local configuration site as a real HTTP server on a loopback port and checks its
 * answers, its state and its timing from the client side. The fixture starts a server with sample
 * settings before each test, and a test that needs other settings, options or a save callback
 * starts another in its place. Ordinary requests go through an HTTP client, while malformed, slow
 * or uncleaned ones are written to the socket by hand. A fake opener records which page addresses
 * would have been opened; it belongs to the fixture, so its list adds up over restarts within one
 * test.
 */
#include "desktop/site/local_ui.h"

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
#include "support/log_capture.h"
#include "support/page_client.h"
#include "support/process_stats.h"
#include "support/raw_connection.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;
using quorel::testing::Fetch;
using quorel::testing::PageReply;
using quorel::testing::RawConnection;
using quorel::testing::ResidentKib;
using quorel::testing::ThreadCount;
using quorel::testing::WorkingSettings;

}  // namespace

// Stands between the two unnamed namespaces because gtest finds PrintTo by argument-dependent
// lookup, which does not look through the implicit using-directive of an unnamed namespace.
// Doubled braces in the format string print as single ones.
void PrintTo(const Settings& settings, std::ostream* out) {
  *out << fmt::format(
      "{{Server=\"{}\" Token=\"{}\" Name=\"{}\" DeviceID=\"{}\" Priority={} PollInterval={}ns Autostart={}}}",
      settings.server, settings.token, settings.name, settings.device_id, settings.priority,
      settings.poll_interval.count(), settings.autostart);
}

namespace {

// Compares whole header values, so a changed policy has to be changed here too. It is applied to
// error replies and redirects as well as to pages, and its checks are non-fatal, so the caller
// goes on.
void ExpectSecurityHeaders(const PageReply& reply) {
  EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.Header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(reply.Header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
}

class LocalUiTest : public ::testing::Test {
 protected:
  // Runs before the test body, so a change a test makes to options_ takes effect only after it
  // calls Start again.
  void SetUp() override { Start(WorkingSettings()); }

  // The ASSERT inside returns from Start alone, not from the calling test. The default callback
  // reports success, so saves are accepted unless a test passes its own.
  void Start(
      Settings settings, SaveCallback on_save = [](Settings) { return base::Status(); }) {
    // Drops the fixture's hold on the previous server before the next is created, and leaves ui_
    // null if creation fails.
    ui_.reset();
    auto ui = NewLocalUi(std::move(settings), std::move(on_save), options_);
    ASSERT_TRUE(ui) << ui.error().Message();
    ui_ = std::move(*ui);
  }

  [[nodiscard]] std::string Site() const { return fmt::format("http://127.0.0.1:{}", ui_->Port()); }
  [[nodiscard]] std::string Page() const { return ui_->URL().substr(Site().size()); }
  [[nodiscard]] std::string HostLine() const { return fmt::format("127.0.0.1:{}", ui_->Port()); }

  // The path is appended directly to the site address and must therefore begin with a slash.
  PageReply Get(const std::string& path, base::HeaderList headers = {}) const {
    return Fetch("GET", Site() + path, std::move(headers));
  }

  // Restarts the site with a save callback that waits for `released`, posts a save, and returns
  // its answer to come once the callback is running.
  std::future<PageReply> SaveHeldUntil(std::shared_future<void> released) {
    // Shared with the callback, which may still be leaving count_down when this returns.
    const auto entered = std::make_shared<std::latch>(1);
    // The latch starts at one and is counted down by each run of this callback, so a server
    // started here can take only one save; a second would count below zero.
    Start(WorkingSettings(), [entered, released](Settings) {
      entered->count_down();
      released.wait();
      return base::Status();
    });
    // The address is copied into the lambda so that the client thread does not touch ui_, which
    // tests close while the request is pending. Without std::launch::async the request could be
    // deferred until get(), and the wait below would never end.
    auto save = std::async(std::launch::async, [url = ui_->URL()] {
      return Fetch("POST", url + "save", {{"Content-Type", "application/x-www-form-urlencoded"}},
                   "server=https%3A%2F%2Fh&token=t&name=n&priority=1&pollInterval=2");
    });
    // Returning only after the callback has begun guarantees that a following Close meets a
    // request in flight, not one still on its way.
    entered->wait();
    return save;
  }

  // Short enough to keep the tests quick, yet long enough to be measured: both serve as lower
  // bounds on elapsed time below.
  static constexpr base::Duration kHeaderTimeout = 300ms;
  static constexpr base::Duration kCloseGrace = 200ms;
  // Must stay declared before options_, whose initializer calls Environment() on it. Members are
  // destroyed in reverse, so the opener also outlives the fixture's hold on the server.
  quorel::testing::FakeOpener opener_;
  // What start() uses: an ephemeral port, and waits far shorter than the product's.
  LocalUiOptions options_{.port = 0,
                          .header_timeout = kHeaderTimeout,
                          .close_grace = kCloseGrace,
                          .environment = opener_.Environment()};
  std::shared_ptr<LocalUi> ui_;
};

TEST_F(LocalUiTest, PageAddressHoldsA48CharacterHexSecretThatDiffersPerServer) {
  const std::string first = ui_->URL();
  ASSERT_TRUE(first.starts_with(Site() + "/"));
  // Strips the slash at each end: a path of 50 characters leaves the 48 of the secret.
  const std::string secret = Page().substr(1, Page().size() - 2);
  EXPECT_EQ(secret.size(), 48u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(first.ends_with("/"));
  Start(WorkingSettings());
  // Only the path is compared. The new server may have another port, and then whole addresses
  // would differ even if the secret were repeated.
  EXPECT_NE(ui_->URL().substr(Site().size()), "/" + secret + "/");
}

TEST_F(LocalUiTest, OpenEndpointAnswersByParameterAndMethod) {
  struct Case {
    std::string method;
    std::string query;
    int status;
    std::string body;
    bool redirects;
  };
  // A repeated parameter counts by its first value, so "ping=1&ping=0" is a ping and
  // "ping=0&ping=1" is not. Only the value 1 switches a parameter on: "background=true" gets the
  // ordinary redirect. The method is checked first, so a POST or PUT is refused whatever its query
  // says, and the refusal of a HEAD carries no body.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " /open" + c.query);
    const PageReply reply = Fetch(c.method, Site() + "/open" + c.query);
    EXPECT_EQ(reply.status, c.status);
    ExpectSecurityHeaders(reply);
    if (c.redirects) {
      EXPECT_EQ(reply.Header("Location"), ui_->URL());
    } else {
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  // Only a background request opens the page; the opener works in order, so anything the
  // requests above had opened would be listed before this one.
  const PageReply opened = Get("/open?ping=1&background=1");
  EXPECT_EQ(opened.status, 200);
  // When both parameters are set, background decides the answer, not ping.
  EXPECT_EQ(opened.body, "Quorel configuration opened");
  EXPECT_EQ(opened.Header("Content-Type"), "text/plain; charset=utf-8");
  ExpectSecurityHeaders(opened);
  ASSERT_TRUE(opener_.WaitFor(1));
  // Comparing the whole list also proves that neither "background=true" nor the refused PUT opened
  // a page.
  EXPECT_EQ(opener_.Urls(), std::vector<std::string>{ui_->URL()});
}

TEST_F(LocalUiTest, EveryBackgroundRequestOpensThePageOnce) {
  // Repeated requests are not merged: three identical ones must leave three entries in the
  // opener's list.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/open?background=1").status, 200);
  ASSERT_TRUE(opener_.WaitFor(3));
  EXPECT_EQ(opener_.Urls(), std::vector<std::string>(3, ui_->URL()));
}

TEST_F(LocalUiTest, ServerHintPreFillsTheWorkingSettingsOnlyWhenValid) {
  struct Case {
    std::string name;
    Settings settings;
    std::string query;
    std::string expected_server;
  };
  // The two incomplete settings behave differently: a missing name blocks the hint, while a
  // missing token does not.
  Settings no_name = WorkingSettings();
  no_name.name = "";
  Settings no_token = WorkingSettings();
  no_token.token = "";
  const std::vector<Case> cases = {
      {"slashes dropped", WorkingSettings(), "server=https%3A%2F%2Fh%2Fapi%2F%2F", "https://h/api"},
      {"spaces trimmed", WorkingSettings(), "server=++https%3A%2F%2Fh%2F+", "https://h"},
      {"loopback http", WorkingSettings(), "server=http%3A%2F%2F127.0.0.1%3A8080", "http://127.0.0.1:8080"},
      {"wrong scheme", WorkingSettings(), "server=ftp%3A%2F%2Fh", "https://sync.example"},
      {"plain http elsewhere", WorkingSettings(), "server=http%3A%2F%2Fh", "https://sync.example"},
      {"name missing", no_name, "server=https%3A%2F%2Fh", "https://sync.example"},
      {"token missing", no_token, "server=https%3A%2F%2Fh", "https://h"},
      {"blank hint", WorkingSettings(), "server=+++", "https://sync.example"},
      {"first value only", WorkingSettings(), "server=https%3A%2F%2Fa&server=https%3A%2F%2Fb", "https://a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An adopted hint stays in the working settings, so each case needs a fresh server.
    Start(c.settings);
    const PageReply reply = Get("/open?ping=1&" + c.query);
    // The ping is answered with 200 whether or not the hint is taken; only the working settings
    // show the difference.
    EXPECT_EQ(reply.status, 200);
    Settings expected = c.settings;
    expected.server = c.expected_server;
    // The whole structure is compared, so a hint that altered any field other than the server
    // would fail here.
    EXPECT_EQ(ui_->WorkingSettings(), expected);
  }
}

TEST_F(LocalUiTest, RequestsFromOtherSitesGetThePlainRedirect) {
  struct Case {
    std::string site;
    bool honoured;
  };
  // The header value is matched without regard to case, as "Cross-Site" shows. Even "same-site"
  // counts as foreign; only "same-origin" and "none" are honoured.
  const std::vector<Case> cases = {
      {"cross-site", false}, {"same-site", false}, {"Cross-Site", false},
      {"same-origin", true}, {"none", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    Start(WorkingSettings());
    // One request asks for a ping, an opened page and a new server together, so a single 302 with
    // unchanged settings shows that all three parameters were ignored.
    const PageReply reply =
        Get("/open?ping=1&background=1&server=https%3A%2F%2Fattacker.example", {{"Sec-Fetch-Site", c.site}});
    ExpectSecurityHeaders(reply);
    if (c.honoured) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(ui_->WorkingSettings().server, "https://attacker.example");
    } else {
      EXPECT_EQ(reply.status, 302);
      EXPECT_EQ(reply.Header("Location"), ui_->URL());
      EXPECT_EQ(ui_->WorkingSettings(), WorkingSettings());
    }
  }
  // Two sites were honoured with background=1; the foreign ones opened nothing before them.
  ASSERT_TRUE(opener_.WaitFor(2));
  EXPECT_EQ(opener_.Urls().size(), 2u);
}

TEST_F(LocalUiTest, RoutesPathCleaningAndNotFound) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string location;  // for redirects
    std::string body;      // for error replies
  };
  // The page path without its final slash, which the server answers with a redirect to the full
  // path.
  const std::string secret_path = Page().substr(0, Page().size() - 1);
  // Paths are percent-decoded and then cleaned, and a path that changes in cleaning is answered
  // with 301 to the clean form, query kept: "/%2e%2e/open?ping=1" goes to "/open?ping=1". Cleaning
  // keeps a final slash, so "/a//b/../" becomes "/a/", but a final ".." leaves none, so "x/.."
  // below the page leads to the path without its slash, which would itself be redirected. An
  // escape that does not change the cleaned path needs no redirect: "/%6Fpen" is served as
  // "/open". The Location is encoded afresh, which turns "(1)!" into "%281%29%21".
  const std::vector<Case> cases = {
      {"GET", "/", 404, "", "404 page not found\n"},
      {"GET", "/save", 404, "", "404 page not found\n"},
      {"GET", "/open/", 404, "", "404 page not found\n"},
      {"GET", "/" + std::string(48, '0') + "/", 404, "", "404 page not found\n"},
      {"POST", "/nothing", 404, "", "404 page not found\n"},
      {"GET", secret_path, 301, Page(), ""},
      {"GET", secret_path + "?x=1", 301, Page() + "?x=1", ""},
      {"POST", secret_path, 301, Page(), ""},
      {"GET", "//open?ping=1", 301, "/open?ping=1", ""},
      {"GET", "/a/../open?ping=1", 301, "/open?ping=1", ""},
      {"GET", "/./open", 301, "/open", ""},
      {"GET", Page() + "./", 301, Page(), ""},
      {"GET", Page() + "x/..", 301, secret_path, ""},
      {"GET", "/x%20y/../", 301, "/", ""},
      {"GET", "/%2e%2e/open?ping=1", 301, "/open?ping=1", ""},
      {"GET", "/open/.", 301, "/open", ""},
      {"GET", "/a//b/../", 301, "/a/", ""},
      {"GET", "/x/../caf%C3%A9%20(1)!+$&,:;=@~?q", 301, "/caf%C3%A9%20%281%29%21+$&,:;=@~?q", ""},
      {"GET", Page() + "x", 404, "", "404 page not found\n"},
      {"GET", Page() + "save/", 404, "", "404 page not found\n"},
      {"POST", Page(), 405, "", "method not allowed\n"},
      {"GET", Page() + "save", 405, "", "method not allowed\n"},
      {"GET", "/%6Fpen?ping=1", 200, "", "Quorel is running"},
      {"GET", "/%zz", 400, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Sent as is: an HTTP client library would clean the path itself.
    const PageReply reply = quorel::testing::RawFetch(
        ui_->Port(),
        c.method + " " + c.target + " HTTP/1.1\r\nHost: " + HostLine() + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, c.status);
    ExpectSecurityHeaders(reply);
    EXPECT_EQ(reply.Header("Location"), c.location);
    // An empty body in the table means that the body is not checked, not that it must be empty.
    EXPECT_TRUE(c.body.empty() || reply.body == c.body) << reply.body;
    const bool plain_error = c.status == 404 || c.status == 405;
    // Reads as an implication: the content type matters only for 404 and 405.
    EXPECT_TRUE(!plain_error || reply.Header("Content-Type") == "text/plain; charset=utf-8");
  }
}

TEST_F(LocalUiTest, RedirectOfAGetCarriesAShortLinkBody) {
  const PageReply reply = Get("/open");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
  // The address can stand in the markup unescaped, since it consists of the scheme, the loopback
  // address, a port and hex digits.
  EXPECT_EQ(reply.body, "<a href=\"" + ui_->URL() + "\">Found</a>.\n\n");
}

TEST_F(LocalUiTest, OnlyTheServersOwnHostIsAnswered) {
  struct Case {
    std::string name;
    std::string host_lines;  // header lines, each ending in CRLF; "PORT" stands for the server's port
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
    Start(WorkingSettings());
    std::string host_lines = c.host_lines;
    // Replaces the first placeholder only, which is enough as no row holds two; rows without one
    // are sent unchanged.
    if (const auto at = host_lines.find("PORT"); at != std::string::npos) {
      host_lines.replace(at, 4, std::to_string(ui_->Port()));
    }
    // HTTP/1.0, so that a request without Host is well-formed.
    const PageReply reply = quorel::testing::RawFetch(
        ui_->Port(), "GET /open?ping=1&background=1&server=https%3A%2F%2Fattacker.example HTTP/1.0\r\n" +
                         host_lines + "\r\n");
    EXPECT_EQ(reply.status, c.status);
    ExpectSecurityHeaders(reply);
    const bool refused = c.status == 403;
    // A refused request must leave no trace: its hint is dropped along with its request to open
    // the page.
    EXPECT_EQ(ui_->WorkingSettings().server, refused ? "https://sync.example" : "https://attacker.example");
    EXPECT_EQ(reply.body, refused ? "403 forbidden: unknown host\n" : "Quorel configuration opened");
  }
  // The three allowed forms asked for the page; the refused ones opened nothing before them.
  ASSERT_TRUE(opener_.WaitFor(3));
  EXPECT_EQ(opener_.Urls().size(), 3u);
}

// What the injected lookup answers for the next requests: a user, an unknown one (nullopt), or
// a failed lookup.
class InjectedPeer {
 public:
  using Answer = base::Result<std::optional<uid_t>>;
  // The test thread sets the answer while the server may be calling the lookup, hence the mutex on
  // both sides.
  void Set(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  // The returned function shares ownership of the peer. It is stored in the fixture's options_,
  // which outlive the test's local pointer, so a plain reference would dangle.
  [[nodiscard]] static PeerUserLookup Lookup(const std::shared_ptr<InjectedPeer>& peer) {
    return [peer](const base::ServerRequest&) {
      std::lock_guard lock(peer->mu_);
      // The copy for the caller is made before the lock is released.
      return peer->answer_;
    };
  }

 private:
  std::mutex mu_;
  Answer answer_ = std::optional<uid_t>(::geteuid());
};

TEST_F(LocalUiTest, RequestsOfAnotherUserOrAnUnknownOneAreRefusedBeforeAnythingIsRead) {
  const uid_t own = ::geteuid();
  const auto peer = std::make_shared<InjectedPeer>();
  options_.peer_user = InjectedPeer::Lookup(peer);
  // As on Linux, where every live connection shows.
  options_.unknown_peers_may_be_own = false;
  const quorel::testing::LogCapture log;
  // Atomic because the server may run the callback on a thread other than the test's.
  std::atomic<int> saves = 0;
  Start(WorkingSettings(), [&saves](Settings) {
    ++saves;
    return base::Status();
  });
  const std::string form = "server=https%3A%2F%2Fother.example&token=t&name=n&priority=1&pollInterval=2";
  const base::HeaderList form_type = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The last two rows are both an unknown user to the server: one because the lookup failed, one
  // because it succeeded without finding anybody.
  const std::vector<std::pair<std::string, InjectedPeer::Answer>> peers = {
      {"another user", std::optional<uid_t>(own + 1)},
      {"a failed lookup", base::Fail("find the peer's user: no such connection")},
      {"an unknown user", std::optional<uid_t>()},
  };
  for (const auto& [name, answer] : peers) {
    SCOPED_TRACE(name);
    peer->Set(answer);
    for (const std::string& path : std::vector<std::string>{"/open", "/open?ping=1", "/open?background=1",
                                                            "/open?server=https%3A%2F%2Fother.example",
                                                            Page(), "/nowhere", Page() + "save"}) {
      SCOPED_TRACE(path);
      const PageReply reply =
          path.ends_with("save") ? Fetch("POST", Site() + path, form_type, form) : Get(path);
      // The refusal is the same for every path: "/nowhere" does not give 404, and "/open" does not
      // redirect, which would disclose the secret in its Location.
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(reply.body, "forbidden\n");
      EXPECT_EQ(reply.Header("Location"), "");
      ExpectSecurityHeaders(reply);
    }
  }
  EXPECT_EQ(ui_->WorkingSettings(), WorkingSettings());
  EXPECT_EQ(saves, 0);
  // Three peers with seven paths each make 21 refused requests but only two lines. The empty
  // answer adds none, because the failed lookup before it has already logged the unknown user.
  EXPECT_EQ(log.Matching("configuration UI refused"),
            (std::vector<std::string>{fmt::format("configuration UI refused requests from user {}", own + 1),
                                      "configuration UI refused requests from an unknown user: find the "
                                      "peer's user: no such connection"}))
      << "one line per refused user, not per request";

  // The server was not restarted, so this also shows that earlier refusals do not stick once the
  // lookup names the own user.
  peer->Set(std::optional<uid_t>(own));
  EXPECT_EQ(Get("/open?ping=1").status, 200);
  EXPECT_EQ(Fetch("POST", ui_->URL() + "save", form_type, form).status, 303);
  EXPECT_EQ(saves, 1);
  // Absence can only be checked by waiting a while; here 200 ms pass without an opened page.
  EXPECT_FALSE(opener_.WaitFor(1, 200ms)) << "no refused request opened the page";
}

TEST_F(LocalUiTest, AnUnknownUserIsServedThePageAndItsFormUnderTheSecretOnly) {
  const uid_t own = ::geteuid();
  const auto peer = std::make_shared<InjectedPeer>();
  options_.peer_user = InjectedPeer::Lookup(peer);
  // As on macOS, where a peer's socket may not show (Safari's, through the system's networking).
  options_.unknown_peers_may_be_own = true;
  const quorel::testing::LogCapture log;
  std::vector<Settings> saved;
  std::mutex saved_mu;
  Start(WorkingSettings(), [&](Settings next) {
    std::lock_guard lock(saved_mu);
    saved.push_back(std::move(next));
    return base::Status();
  });
  const std::string secret = Page().substr(1, Page().size() - 2);
  const std::string form = "server=https%3A%2F%2Fsaved.example&token=t&name=n&priority=1&pollInterval=2";
  const base::HeaderList form_type = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // A successful save is answered with 303, so the status alone tells whether the form was
  // accepted.
  const auto save = [&] { return Fetch("POST", ui_->URL() + "save", form_type, form); };

  struct Case {
    std::string path;
    int unknown_status;  // the answer to an unknown user
    std::string location = {};
  };
  // What counts for an unknown user is the cleaned path, not the one sent. "/x/../<secret>/"
  // cleans to the page and gets its redirect, while "/<secret>/../open" cleans to "/open" and is
  // refused although it begins with the secret. Outside the page even an unknown path gives 403;
  // below it the usual 404 applies.
  const std::vector<Case> cases = {
      {Page(), 200},
      {Page() + "nowhere", 404},
      {"/" + secret, 301, Page()},
      {"/x/../" + secret + "/", 301, Page()},
      {"/open", 403},
      {"/open?ping=1", 403},
      {"/open?background=1&server=https%3A%2F%2Fother.example", 403},
      {"/" + secret + "/../open?ping=1", 403},
      {"/%6Fpen?ping=1", 403},
      {"//" + secret + "//", 301, Page()},
      {"/", 403},
      {"/nowhere", 403},
  };
  // The order matters. The own user comes last because its "/open?background=1&server=..." really
  // changes the settings and opens a page, which would upset the checks made for the unknown user.
  // The expected log lines follow this order too.
  const std::vector<std::pair<std::string, std::optional<uid_t>>> peers = {
      {"an unknown user", std::nullopt}, {"another user", own + 1}, {"the own user", own}};
  for (const auto& [name, user] : peers) {
    SCOPED_TRACE(name);
    peer->Set(user);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      // Sent as is: an HTTP client library would clean the path itself.
      const PageReply reply =
          quorel::testing::RawFetch(ui_->Port(), "GET " + c.path + " HTTP/1.1\r\nHost: " + HostLine() +
                                                     "\r\nConnection: close\r\n\r\n");
      ExpectSecurityHeaders(reply);
      if (user == own) {
        // For the own user it is enough that nothing is refused; the exact answers are checked in
        // the routing tests.
        EXPECT_NE(reply.status, 403);
      } else if (user) {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "forbidden\n");
      } else {
        EXPECT_EQ(reply.status, c.unknown_status);
        if (c.unknown_status == 403) {
          EXPECT_EQ(reply.body, "forbidden\n");
        }
        EXPECT_EQ(reply.Header("Location"), c.location);
      }
    }
    if (!user) {
      // Checked before this peer's save below, which is accepted.
      EXPECT_EQ(ui_->WorkingSettings(), WorkingSettings()) << "the hint on \"/open\" was refused";
      EXPECT_FALSE(opener_.WaitFor(1, 200ms)) << "the refused \"/open?background=1\" opened nothing";
    }
    const PageReply saving = save();
    // The own user and the unknown one may save, since the form's address contains the secret;
    // another user may not, even with it.
    EXPECT_EQ(saving.status, user == own || !user ? 303 : 403);
  }
  EXPECT_EQ(ui_->WorkingSettings().server, "https://saved.example");
  {
    std::lock_guard lock(saved_mu);
    EXPECT_EQ(saved.size(), 2u) << "the unknown user's save and the own user's";
  }
  EXPECT_EQ(log.Matching("configuration UI"),
            (std::vector<std::string>{
                "configuration UI serves requests from an unknown user under the page address only",
                fmt::format("configuration UI refused requests from user {}", own + 1)}))
      << "one line for the unknown user, not one per request";
  EXPECT_TRUE(opener_.WaitFor(1)) << "the own user's \"/open?background=1\" opens the page";
}

TEST_F(LocalUiTest, SecondServerOnTheSamePortReportsTheBusyAddress) {
  LocalUiOptions same_port = options_;
  // The fixture's options ask for port 0, which lets the system choose a free one; a clash needs
  // the running server's port spelled out.
  same_port.port = ui_->Port();
  auto second = NewLocalUi(
      WorkingSettings(), [](Settings) { return base::Status(); }, same_port);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Message().starts_with("start local configuration UI: listen tcp 127.0.0.1:"))
      << second.error().Message();
  EXPECT_NE(second.error().Message().find("address already in use"), std::string::npos);
  // The failed start must not disturb the server that holds the port.
  EXPECT_EQ(Get("/open?ping=1").status, 200);
}

TEST_F(LocalUiTest, SlowHeadersAreCutOffAfterTheHeaderTimeoutWhileOthersAreServed) {
  RawConnection kept(ui_->Port());
  kept.Send("GET /open?ping=1 HTTP/1.1\r\nHost: " + HostLine() + "\r\n\r\n");
  ASSERT_NE(kept.ReadAnswer().find("Quorel is running"), std::string::npos);

  const auto started = std::chrono::steady_clock::now();
  RawConnection slow(ui_->Port());
  // The empty line that ends the headers is left out, so the server keeps waiting for more.
  slow.Send("GET /open?ping=1 HTTP/1.1\r\nHost: " + HostLine() + "\r\n");
  EXPECT_EQ(Get("/open?ping=1").status, 200);
  // Another header line does not buy more time.
  slow.Send("X-Slow: 1\r\n");
  EXPECT_TRUE(slow.ClosedWithin(10s));
  // The clock was started before the connection was opened, so the elapsed time cannot fall short
  // of a time-out that was kept.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kHeaderTimeout);
  // The connection is closed without any reply, not even an error status.
  EXPECT_EQ(slow.ReadUntil(""), "");

  // The kept-alive connection idles longer than the header time-out and is still served.
  kept.Send("GET /open?ping=1 HTTP/1.1\r\nHost: " + HostLine() + "\r\n\r\n");
  EXPECT_NE(kept.ReadAnswer().find("Quorel is running"), std::string::npos);
}

TEST_F(LocalUiTest, CloseGivesARequestInFlightTheGraceThenStops) {
  std::promise<void> release;
  auto save = SaveHeldUntil(release.get_future().share());
  const auto started = std::chrono::steady_clock::now();
  ui_->Close();
  const auto took = std::chrono::steady_clock::now() - started;
  // The callback stays blocked throughout, so Close has to use up the whole grace; the wide upper
  // bound only shows that it does not wait for the callback.
  EXPECT_GE(took, kCloseGrace);
  EXPECT_LT(took, 5s);
  // Status 0 is how the client reports that no reply came, here for the abandoned save and next
  // for a closed port.
  EXPECT_EQ(save.get().status, 0);
  EXPECT_EQ(Get("/open?ping=1").status, 0);
  // The callback is still waiting at this point and is let go before the fixture gives up the
  // server.
  release.set_value();
  ui_.reset();
}

// The product's own limits: three seconds for the headers, one second of grace on Close.
TEST_F(LocalUiTest, ProductWaitsAreThreeSecondsForHeadersAndOneSecondOnClose) {
  // Naming only the port and the environment leaves both waits at the defaults of LocalUiOptions,
  // which are what this test measures.
  options_ = {.port = 0, .environment = opener_.Environment()};
  Start(WorkingSettings());
  const auto started = std::chrono::steady_clock::now();
  RawConnection slow(ui_->Port());
  slow.Send("GET /open?ping=1 HTTP/1.1\r\nHost: " + HostLine() + "\r\n");
  // Brackets the three seconds: still open after 2.5 s, and closed no earlier than 2.9 s, which
  // leaves a little room for timer inaccuracy.
  EXPECT_FALSE(slow.ClosedWithin(2500ms));
  EXPECT_TRUE(slow.ClosedWithin(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);

  std::promise<void> release;
  // Restarts the server, but with the same options_, so the default grace still applies.
  auto save = SaveHeldUntil(release.get_future().share());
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
  auto save = SaveHeldUntil(release.get_future().share());
  // Close blocks while a request is running, so it gets its own thread and this one stays free to
  // release the callback. Whichever of the two happens first, the save must be answered.
  base::JoiningThread closer([this] { ui_->Close(); });
  release.set_value();
  closer.Join();
  EXPECT_EQ(save.get().status, 303);
}

TEST_F(LocalUiTest, TwoHundredIdleConnectionsHoldNoThreadsAndLittleMemory) {
  // Warm up what one exchange allocates for good, so that only the connections are counted.
  EXPECT_EQ(Get("/open?ping=1").status, 200);
  const int threads_before = ThreadCount();
  const long memory_before = ResidentKib(::getpid());
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    auto connection = std::make_unique<RawConnection>(ui_->Port());
    ASSERT_TRUE(connection->Connected());
    // HTTP/1.1 keeps a connection open after a reply, so each one has been fully served and then
    // sits idle, held by the vector.
    connection->Send("GET /open?ping=1 HTTP/1.1\r\nHost: " + HostLine() + "\r\n\r\n");
    ASSERT_NE(connection->ReadAnswer().find("Quorel is running"), std::string::npos) << i;
    idle.push_back(std::move(connection));
  }
  EXPECT_EQ(ThreadCount(), threads_before);
  const long growth = ResidentKib(::getpid()) - memory_before;
  RecordProperty("resident_growth_kib", static_cast<int>(growth));
  // The limit is 10 MiB, about 51 KiB for each of the 200 connections. It covers the client ends
  // too, as both sides live in this process.
  EXPECT_LT(growth, 10 * 1024);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("/open?ping=1").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The oldest and the newest connection must still be usable, which shows that idle ones were not
  // dropped to save resources.
  for (auto* connection : {idle.front().get(), idle.back().get()}) {
    connection->Send("GET /open?ping=1 HTTP/1.1\r\nHost: " + HostLine() + "\r\n\r\n");
    EXPECT_NE(connection->ReadAnswer().find("Quorel is running"), std::string::npos);
  }
}

TEST(AdoptServerHintTest, KeepsEverythingButTheServer) {
  Settings settings = WorkingSettings();
  settings.token = "";
  // The hint is written into the settings passed in, with final slashes removed, and the empty
  // token does not prevent it.
  EXPECT_TRUE(AdoptServerHint(settings, "https://h/x//"));
  EXPECT_EQ(settings.server, "https://h/x");
  EXPECT_EQ(settings.token, "");
  // A hint without a scheme is rejected, and the server adopted a moment ago stays.
  EXPECT_FALSE(AdoptServerHint(settings, "h"));
  EXPECT_EQ(settings.server, "https://h/x");
}

}  // namespace
}  // namespace quorel::desktop
