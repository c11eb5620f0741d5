// The real binary, headless, under the test's own Xvfb with the real xclip, against the fake
// sync server: a local copy is uploaded, a remote item lands in the X clipboard and is
// acknowledged, and SIGTERM ends the run with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "base/core/tool_runner.h"
#include "clipboard/linux_clipboard.h"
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
  clipboard::X11Clipboard x11(base::DefaultToolRunner(), xvfb.Display(), {{"HOME", home.Path()}});
  ASSERT_TRUE(x11.Write(base::Context::Background(), testing::TextContent("copied before start")));

  const char* path = getenv("PATH");
  testing::AgentProcess agent({"--headless", "--server", server.Url() + "/", "--token", "t0ken", "--name",
                               "e2e", "--id", "e2e-1", "--poll-interval", "1s"},
                              {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                               "HOME=" + home.Path(), "TMPDIR=" + home.Path(), "DISPLAY=" + xvfb.Display()});

  ASSERT_TRUE(testing::WaitUntil([&] { return !server.Bodies(SyncKind::kUpload).empty(); })) << agent.Err();
  auto upload = server.Bodies(SyncKind::kUpload)[0];
  EXPECT_EQ(upload.at("clipboard").at("text"), "copied before start");
  EXPECT_EQ(upload.at("platform"), "linux");
  ASSERT_TRUE(agent.WaitForStderr("uploaded local clipboard (text, 19 chars)")) << agent.Err();

  server.Enqueue(
      SyncKind::kPoll,
      ScriptedResponse::Json(
          R"({"enabled":true,"pending":{"item":{"kind":"text","text":"from afar"},"version":11}})"));
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto read = x11.Read(base::Context::Background());
    return read && read->text == "from afar";
  })) << agent.Err();
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto polls = server.Bodies(SyncKind::kPoll);
    return polls.size() >= 2 && polls.back().contains("acknowledgedVersion");
  })) << agent.Err();
  EXPECT_EQ(server.Bodies(SyncKind::kPoll).back().at("acknowledgedVersion"), 11);
  EXPECT_TRUE(agent.WaitForStderr("received remote clipboard (text, 9 chars, version=11)")) << agent.Err();

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Finish(), 0) << agent.Err();
  const auto messages = testing::LogMessages(agent.Err());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Quorel agent stopped"), messages.end());
  // The remote text was not echoed back as a local change.
  for (auto& body : server.Bodies(SyncKind::kUpload)) {
    EXPECT_NE(body.at("clipboard").at("text"), "from afar");
  }
}

}  // namespace
}  // namespace quorel
