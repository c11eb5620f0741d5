/*
 * Runs the hand-over to an already running client against real HTTP servers on loopback, and
 * checks both the request that goes out and the verdict drawn from the answer. The servers run in
 * the test process, so a test can pick the status they answer with and read back the targets they
 * received. ProbeExisting is tested with a replaceable ownership check, HandOverToExisting with a
 * saved port to fall back on, and that saved port also has a test of its own. Ports with nothing
 * listening come from servers that are started and destroyed again.
 */
#include "desktop/site/notify_existing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/core/fs.h"
#include "base/net/http_server.h"
#include "desktop/site/local_ui.h"
#include "desktop/site/site_port_record.h"
#include "fakes/fake_opener.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;

// A server that records request targets and answers each with `status`, or not at all.
class RecordingServer {
 public:
  // The calls under test block until they have an answer, so this handler runs on another thread
  // than the test; the mutex covers what both of them touch.
  explicit RecordingServer(int status, bool answer = true) {
    auto server = base::HttpServer::Start(
        {}, [this, status, answer](base::ServerRequest request, base::Responder responder) {
          {
            std::lock_guard lock(mutex_);
            targets_.push_back(request.target);
            // Keeping the responder leaves the request open without an answer for as long as this
            // object lives.
            if (!answer) held_.push_back(std::move(responder));
          }
          // The target is recorded before the answer goes out, so a caller that has its answer
          // finds its request in Targets().
          if (answer) responder.Send({.status = status});
        });
    EXPECT_TRUE(server);
    server_ = std::move(*server);
  }
  [[nodiscard]] std::uint16_t Port() const { return server_->Port(); }
  std::vector<std::string> Targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<base::Responder> held_;
  // Declared last and so destroyed first, because the handler uses the members above through
  // `this`.
  std::unique_ptr<base::HttpServer> server_;
};

TEST(NotifyExistingTest, RunningClientAnswersAndIsHandedTheHint) {
  quorel::testing::FakeOpener opener;
  auto ui = NewLocalUi(quorel::testing::WorkingSettings(), [](Settings) { return base::Status(); },
                       {.port = 0, .environment = opener.Environment()});
  ASSERT_TRUE(ui) << ui.error().Message();
  EXPECT_TRUE(NotifyExisting(false, "", (*ui)->Port()));
  // An empty hint leaves the server in the working settings as it was.
  EXPECT_EQ((*ui)->WorkingSettings().server, "https://sync.example");
  EXPECT_TRUE(NotifyExisting(true, "https://h/api/", (*ui)->Port()));
  EXPECT_EQ((*ui)->WorkingSettings().server, "https://h/api");
  ASSERT_TRUE(opener.WaitFor(1));
  // One URL after two notifications: the call with the background flag hands over its hint but
  // opens no page.
  EXPECT_EQ(opener.Urls(), std::vector<std::string>{(*ui)->URL()});
}

TEST(NotifyExistingTest, RequestTargetCarriesTheFlagsAndTheEscapedHint) {
  RecordingServer server(200);
  EXPECT_TRUE(NotifyExisting(false, "", server.Port()));
  EXPECT_TRUE(NotifyExisting(true, "", server.Port()));
  // The hint is form-encoded as given, without trimming: each space becomes "+", ":" becomes %3A,
  // "/" becomes %2F, and "~" stays.
  EXPECT_TRUE(NotifyExisting(true, " https://h:1/a b~", server.Port()));
  // "é" is two bytes in UTF-8 and is escaped byte by byte as %C3%A9; an unescaped "&" would begin
  // another parameter.
  EXPECT_TRUE(NotifyExisting(false, "é&", server.Port()));
  EXPECT_EQ(server.Targets(), (std::vector<std::string>{
                                  "/open?ping=1",
                                  "/open?ping=1&background=1",
                                  "/open?ping=1&background=1&server=+https%3A%2F%2Fh%3A1%2Fa+b~",
                                  "/open?ping=1&server=%C3%A9%26",
                              }));
}

TEST(NotifyExistingTest, AnythingButAPromptTwoHundredIsFalse) {
  RecordingServer refusing(404);
  EXPECT_FALSE(NotifyExisting(false, "", refusing.Port()));
  // A redirect counts as a refusal, although something did answer.
  RecordingServer redirecting(302);
  EXPECT_FALSE(NotifyExisting(false, "", redirecting.Port()));

  // This server takes the request and never answers, so the call has to give up by itself, within
  // the 3 seconds checked below.
  RecordingServer silent(200, false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(NotifyExisting(false, "", silent.Port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  std::uint16_t freed = 0;
  {
    // Destroying the server at the end of the block leaves a port number on which nothing listens.
    RecordingServer gone(200);
    freed = gone.Port();
  }
  EXPECT_FALSE(NotifyExisting(false, "", freed));
}

TEST(NotifyExistingTest, NothingIsSentToAServerThatIsNotThisUsers) {
  RecordingServer server(200);
  struct Seen {
    base::TcpEndpoint local;
    base::TcpEndpoint remote;
  };
  std::vector<Seen> seen;
  const auto answering = [&seen](bool own) {
    // `own` is captured by value because the returned check outlives the call that made it, while
    // `seen` is shared by reference to collect the endpoints of every probe.
    return [&seen, own](const base::TcpEndpoint& local, const base::TcpEndpoint& remote) {
      seen.push_back({local, remote});
      return own;
    };
  };
  // A negative verdict has to come before any request is written, since the hint would otherwise
  // reach another user's server.
  EXPECT_EQ(ProbeExisting(true, "https://h/", server.Port(), answering(false)), ExistingClient::kOtherUser);
  EXPECT_TRUE(server.Targets().empty()) << "neither the hint nor the page request was sent";
  EXPECT_EQ(ProbeExisting(true, "https://h/", server.Port(), answering(true)), ExistingClient::kOwn);
  EXPECT_EQ(server.Targets(),
            std::vector<std::string>{"/open?ping=1&background=1&server=https%3A%2F%2Fh%2F"});
  // The check is asked once per probe, with the client's end of the connection as local and the
  // server's end as remote.
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.local.address, "127.0.0.1");
    EXPECT_NE(s.local.port, 0);
    EXPECT_EQ(s.remote.address, "127.0.0.1");
    EXPECT_EQ(s.remote.port, server.Port());
  }

  // The real check: a server of this process is this user's.
  EXPECT_TRUE(NotifyExisting(false, "", server.Port()));
  // One target from the probe that was allowed and one from the call above.
  EXPECT_EQ(server.Targets().size(), 2u);
  // Nothing listening: no connection, so nothing to ask.
  std::uint16_t freed = 0;
  {
    const RecordingServer gone(200);
    freed = gone.Port();
  }
  EXPECT_EQ(ProbeExisting(false, "", freed, answering(false)), ExistingClient::kNone);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(HandOverToExistingTest, AnotherUsersPortSendsTheSameRequestToTheRecordedOne) {
  const quorel::testing::TempDir home;
  const base::Environment environment{{"HOME", home.Path()}};
  // A 403 is read as another user's client, which is what makes the recorded port worth trying;
  // the 404 further down gives kNone instead.
  RecordingServer foreign(403);
  std::uint16_t gone_port = 0;
  {
    const RecordingServer gone(200);
    gone_port = gone.Port();
  }

  // No record, and a stale one: the caller starts a client of its own.
  EXPECT_EQ(HandOverToExisting(true, "", environment, foreign.Port()), ExistingClient::kOtherUser);
  // When the recorded port leads nowhere, the verdict on the first port stands.
  ASSERT_TRUE(SaveSitePort(environment, gone_port));
  EXPECT_EQ(HandOverToExisting(true, "", environment, foreign.Port()), ExistingClient::kOtherUser);
  RecordingServer refusing_too(403);
  ASSERT_TRUE(SaveSitePort(environment, refusing_too.Port()));
  EXPECT_EQ(HandOverToExisting(true, "", environment, foreign.Port()), ExistingClient::kOtherUser);

  RecordingServer own(200);
  ASSERT_TRUE(SaveSitePort(environment, own.Port()));
  EXPECT_EQ(HandOverToExisting(true, "https://h/", environment, foreign.Port()), ExistingClient::kOwn);
  EXPECT_EQ(own.Targets(), std::vector<std::string>{"/open?ping=1&background=1&server=https%3A%2F%2Fh%2F"});

  // A client of this user on the usual port never looks at the record.
  EXPECT_EQ(HandOverToExisting(false, "", environment, own.Port()), ExistingClient::kOwn);
  // The record still names `own` here, yet a 404 on the usual port does not lead to it: its count
  // stays at two, one request through the record and one sent directly.
  RecordingServer other(404);
  EXPECT_EQ(HandOverToExisting(false, "", environment, other.Port()), ExistingClient::kNone);
  EXPECT_EQ(own.Targets().size(), 2u);
}

TEST(SitePortRecordTest, KeepsThePortForTheUserAloneAndReadsAnythingElseAsNoRecord) {
  const quorel::testing::TempDir home;
  const base::Environment environment{{"HOME", home.Path()}};
  EXPECT_EQ(LoadSitePort(environment), std::nullopt);
  ASSERT_TRUE(SaveSitePort(environment, 40123));
  const std::string path = home.File(".config/quorel/site-port");
  EXPECT_EQ(base::ReadFile(path).value_or(""), "40123\n");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(LoadSitePort(environment), 40123);
  // Valid ports are 1 to 65535, so 0 and 65536 lie just outside; a sign, trailing letters or other
  // text also void the whole record instead of yielding a partial number.
  for (const std::string_view text : {"", "0\n", "65536\n", "-1\n", "12ab\n", "http://x\n"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(base::WriteFile(path, text, 0600));
    EXPECT_EQ(LoadSitePort(environment), std::nullopt);
  }
  EXPECT_EQ(LoadSitePort({}), std::nullopt) << "no home: no record";
}

}  // namespace
}  // namespace quorel::desktop
