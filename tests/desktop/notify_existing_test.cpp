/*
 * Checks the loopback request NotifyExisting sends to a port: what its target says, and that only
 * a prompt 200 counts as success. One test runs it against the real local site, the others against
 * a small server that records targets and replies with a fixed status or not at all.
 */
#include "desktop/notify_existing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "base/net/http_server.h"
#include "desktop/local_ui.h"
#include "fakes/fake_opener.h"
#include "support/sample_settings.h"
#include "support/test_support.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;

// A server that records request targets and answers each with `status`, or not at all.
class RecordingServer {
 public:
  // The handler captures this and fills the lists while the test thread reads them, hence the
  // mutex.
  explicit RecordingServer(int status, bool answer = true) {
    auto server = base::HttpServer::Start(
        {}, [this, status, answer](base::ServerRequest request, base::Responder responder) {
          {
            std::lock_guard lock(mutex_);
            targets_.push_back(request.target);
            // The handler's own responder would end with the call, so it is kept for as long as
            // this object lives and the request stays unanswered.
            if (!answer) held_.push_back(std::move(responder));
          }
          if (answer) responder.Send({.status = status});
        });
    EXPECT_TRUE(server);
    server_ = std::move(*server);
  }
  [[nodiscard]] std::uint16_t Port() const { return server_->Port(); }
  // Returns a copy, so the caller holds no reference into the list once the lock is released.
  std::vector<std::string> Targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<base::Responder> held_;
  // Declared last and so destroyed first, before the mutex and lists its handler uses.
  std::unique_ptr<base::HttpServer> server_;
};

TEST(NotifyExistingTest, RunningClientAnswersAndIsHandedTheHint) {
  quorel::testing::FakeOpener opener;
  auto ui = NewLocalUi(quorel::testing::WorkingSettings(), [](Settings) { return base::Status(); },
                       {.port = 0, .environment = opener.Environment()});
  ASSERT_TRUE(ui) << ui.error().Message();
  EXPECT_TRUE(NotifyExisting(false, "", (*ui)->Port()));
  // An empty hint leaves the working server alone.
  EXPECT_EQ((*ui)->WorkingSettings().server, "https://sync.example");
  EXPECT_TRUE(NotifyExisting(true, "https://h/api/", (*ui)->Port()));
  EXPECT_EQ((*ui)->WorkingSettings().server, "https://h/api");
  ASSERT_TRUE(opener.WaitFor(1));
  EXPECT_EQ(opener.Urls(), std::vector<std::string>{(*ui)->URL()});
}

TEST(NotifyExistingTest, RequestTargetCarriesTheFlagsAndTheEscapedHint) {
  RecordingServer server(200);
  EXPECT_TRUE(NotifyExisting(false, "", server.Port()));
  EXPECT_TRUE(NotifyExisting(true, "", server.Port()));
  EXPECT_TRUE(NotifyExisting(true, " https://h:1/a b~", server.Port()));
  // The hint is sent as given, untrimmed: a space becomes +, "~" stays, and "é&" becomes its UTF-8
  // bytes and the ampersand in percent form, "%C3%A9%26".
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
  RecordingServer redirecting(302);
  EXPECT_FALSE(NotifyExisting(false, "", redirecting.Port()));

  RecordingServer silent(200, false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(NotifyExisting(false, "", silent.Port()));
  // The server never replies, so returning within this bound shows that NotifyExisting has a
  // time-out of its own.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  std::uint16_t freed = 0;
  {
    RecordingServer gone(200);
    // The port is read while the server runs; the end of the block then stops it, which leaves a
    // port with no listener.
    freed = gone.Port();
  }
  EXPECT_FALSE(NotifyExisting(false, "", freed));
}

}  // namespace
}  // namespace quorel::desktop
