// The real binary, headless, under the test's own Xvfb with the real xclip, against the fake
// sync server: a local copy is uploaded, a remote item lands in the X clipboard and is
// acknowledged, and SIGTERM ends the run with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "clipboard/linux_clipboard.h"
#include "clipboard/tool_runner.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_sync_server.h"
#include "support/agent_process.h"
#include "support/display.h"
#include "support/test_support.h"

namespace quorel {
namespace {

using testing::ScriptedResponse;
using testing::SyncKind;

TEST(HeadlessSyncEndToEnd, UploadsLocalCopiesAppliesRemoteItemsAndStopsOnSigterm) {
  testing::Xvfb xvfb;
  testing::TempDir home;
  testing::FakeSyncServer server;
  clipboard::X11Clipboard x11(clipboard::defaultToolRunner(), xvfb.display(), {{"HOME", home.path()}});
  ASSERT_TRUE(x11.Write(base::Context::background(), testing::textContent("copied before start")));

  const char* path = getenv("PATH");
  testing::AgentProcess agent({"--headless", "--server", server.url() + "/", "--token", "t0ken", "--name",
                               "e2e", "--id", "e2e-1", "--poll-interval", "1s"},
                              {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                               "HOME=" + home.path(), "TMPDIR=" + home.path(), "DISPLAY=" + xvfb.display()});

  ASSERT_TRUE(testing::wait_until([&] { return !server.bodies(SyncKind::upload).empty(); })) << agent.err();
  auto upload = server.bodies(SyncKind::upload)[0];
  EXPECT_EQ(upload.at("clipboard").at("text"), "copied before start");
  EXPECT_EQ(upload.at("platform"), "linux");
  ASSERT_TRUE(agent.waitForStderr("uploaded local clipboard (text, 19 chars)")) << agent.err();

  server.enqueue(
      SyncKind::poll,
      ScriptedResponse::json(
          R"({"enabled":true,"pending":{"item":{"kind":"text","text":"from afar"},"version":11}})"));
  ASSERT_TRUE(testing::wait_until([&] {
    auto read = x11.Read(base::Context::background());
    return read && read->Text == "from afar";
  })) << agent.err();
  ASSERT_TRUE(testing::wait_until([&] {
    auto polls = server.bodies(SyncKind::poll);
    return polls.size() >= 2 && polls.back().contains("acknowledgedVersion");
  })) << agent.err();
  EXPECT_EQ(server.bodies(SyncKind::poll).back().at("acknowledgedVersion"), 11);
  EXPECT_TRUE(agent.waitForStderr("received remote clipboard (text, 9 chars, version=11)")) << agent.err();

  agent.signal(SIGTERM);
  EXPECT_EQ(agent.finish(), 0) << agent.err();
  const auto messages = testing::logMessages(agent.err());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Quorel agent stopped"), messages.end());
  // The remote text was not echoed back as a local change.
  for (auto& body : server.bodies(SyncKind::upload)) {
    EXPECT_NE(body.at("clipboard").at("text"), "from afar");
  }
}

}  // namespace
}  // namespace quorel
