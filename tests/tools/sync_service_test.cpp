#include "sync_server/sync_service.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "agent/sync_client.h"
#include "base/core/descriptors.h"
#include "base/net/http_client.h"
#include "base/net/http_server.h"
#include "protocol/wire.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace quorel::tools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kToken = "s3cret-token";
constexpr std::string_view kOtherToken = "second-token";

protocol::SyncRequest poll_request(std::string id, std::optional<std::int64_t> acknowledged = std::nullopt,
                                   std::int64_t priority = 0) {
  protocol::SyncRequest request;
  request.ID = id;
  request.Name = id + " name";
  request.Platform = "linux";
  request.Priority = priority;
  request.AcknowledgedVersion = acknowledged;
  return request;
}

protocol::SyncRequest upload_request(std::string id, std::string text, bool changed = true,
                                     std::int64_t priority = 0) {
  protocol::SyncRequest request = poll_request(std::move(id), std::nullopt, priority);
  request.Clipboard = protocol::Content{.Kind = "text", .Text = std::move(text)};
  request.ClipboardHash = std::string(64, '0');
  request.ClipboardChanged = changed;
  return request;
}

class SyncServiceTest : public ::testing::Test {
 protected:
  static ServiceSettings settings() {
    ServiceSettings settings;
    settings.tokens = {std::string(kToken), std::string(kOtherToken)};
    settings.poll_timeout = seconds(20);
    settings.store.disabled = {"off"};
    return settings;
  }

  void start(ServiceSettings service_settings = settings()) {
    service_ = std::make_unique<SyncService>(std::move(service_settings));
    base::HttpServerOptions options;
    options.body_limit = protocol::maxBodyBytes;
    auto server =
        base::HttpServer::start(options, [this](base::ServerRequest request, base::Responder responder) {
          service_->handle(std::move(request), std::move(responder));
        });
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    base_url_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }

  void SetUp() override { start(); }

  base::Result<base::ClientResponse> send(std::string method, std::string target, std::string_view body,
                                          base::HeaderList headers,
                                          const base::Context& ctx = base::Context::background()) const {
    base::ClientRequest request;
    request.method = std::move(method);
    request.url = base_url_ + target;
    request.headers = std::move(headers);
    request.body = body;
    return client_.send(ctx, request);
  }

  base::Result<base::ClientResponse> sync(const protocol::SyncRequest& payload, bool wait,
                                          const base::Context& ctx = base::Context::background()) const {
    const std::string body = protocol::encodeSyncRequest(payload);
    return send("POST", wait ? "/api/agent/sync?wait=1" : "/api/agent/sync?wait=0", body,
                {{"Authorization", "Bearer " + std::string(kToken)}, {"Content-Type", "application/json"}},
                ctx);
  }

  // A successful exchange, decoded.
  protocol::SyncResponse exchange(const protocol::SyncRequest& payload, bool wait) const {
    auto response = sync(payload, wait);
    EXPECT_TRUE(response) << response.error().message();
    if (!response) return {};
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(base::find_header(response->headers, "Content-Type"), "application/json");
    auto decoded = protocol::decodeSyncResponse(response->body);
    EXPECT_TRUE(decoded) << decoded.error().message();
    return decoded.value_or(protocol::SyncResponse{});
  }

  std::future<protocol::SyncResponse> poll_async(protocol::SyncRequest payload) const {
    return std::async(std::launch::async,
                      [this, payload = std::move(payload)] { return exchange(payload, true); });
  }

  // Sends `request` as it stands on a connection of its own and reads until the server closes it.
  std::string raw_exchange(const std::string& request) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        base::send_without_sigpipe(fd, request.data(), request.size()) ==
            static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
  }

  bool held(std::size_t count) const {
    return testing::wait_until([&] { return service_->waiting() == count; });
  }

  std::unique_ptr<SyncService> service_;
  std::unique_ptr<base::HttpServer> server_;
  std::string base_url_;
  base::HttpClient client_;
};

TEST_F(SyncServiceTest, AccessNeedsOneOfTheTokens) {
  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    int status;
    std::string body;
  };
  const std::string token(kToken);
  const Case cases[] = {
      {"no header", std::nullopt, 401, "missing bearer token\n"},
      {"another scheme", "Basic " + token, 401, "missing bearer token\n"},
      {"wrong token", "Bearer wrong", 401, "invalid token\n"},
      {"prefix of the token", "Bearer " + token.substr(0, token.size() - 1), 401, "invalid token\n"},
      {"token with extra text", "Bearer " + token + "x", 401, "invalid token\n"},
      {"empty token", "Bearer ", 401, "missing bearer token\n"},
      {"first token", "Bearer " + token, 200, ""},
      {"second token", "Bearer " + std::string(kOtherToken), 200, ""},
      {"scheme in lower case", "bearer " + token, 200, ""},
  };
  const std::string body = protocol::encodeSyncRequest(poll_request("a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::HeaderList headers;
    if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
    auto response = send("POST", "/api/agent/sync?wait=0", body, headers);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(response->body, c.body);
      EXPECT_EQ(base::find_header(response->headers, "WWW-Authenticate"), "Bearer");
    }
  }
}

TEST_F(SyncServiceTest, BadRequestsGetAShortReason) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"wrong method", "GET", "/api/agent/sync?wait=0", "", 405, "method not allowed\n"},
      {"unknown path", "POST", "/api/agent/other", "{}", 404, "404 page not found\n"},
      {"bad wait", "POST", "/api/agent/sync?wait=yes", R"({"id":"a"})", 400, "wait must be 0 or 1\n"},
      {"not JSON", "POST", "/api/agent/sync?wait=0", "{", 400, ""},
      {"missing id", "POST", "/api/agent/sync?wait=0", R"({"name":"a"})", 400, "missing device id\n"},
      {"long id", "POST", "/api/agent/sync?wait=0", R"({"id":")" + std::string(1025, 'i') + R"("})", 400,
       "device id, name and platform are limited to 1024 bytes\n"},
      {"unknown kind", "POST", "/api/agent/sync?wait=0",
       R"({"id":"a","clipboard":{"kind":"video"},"clipboardChanged":true})", 400,
       "unsupported clipboard kind \"video\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = send(c.method, c.target, c.body, {{"Authorization", "Bearer " + std::string(kToken)}});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    if (c.reply.empty()) {
      EXPECT_TRUE(response->body.starts_with("invalid request: json")) << response->body;
    } else {
      EXPECT_EQ(response->body, c.reply);
    }
  }
  EXPECT_EQ(exchange(poll_request("a"), false).Enabled, true) << "the server still serves";
}

TEST_F(SyncServiceTest, BodiesOverTheLimitAreRefusedUnread) {
  // Only the announced length is sent: the server must answer without waiting for the body.
  const std::string reply = raw_exchange(
      fmt::format("POST /api/agent/sync?wait=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
                  "Content-Length: {}\r\n\r\n",
                  kToken, protocol::maxBodyBytes + 1));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 Request Entity Too Large\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nrequest body exceeds 60817408 bytes\n")) << reply;
}

TEST_F(SyncServiceTest, UploadWakesAWaitingPollOfAnotherDevice) {
  auto poll = poll_async(poll_request("b"));
  ASSERT_TRUE(held(1));
  const auto uploaded = exchange(upload_request("a", "hello <b>"), false);
  EXPECT_TRUE(uploaded.Enabled);
  EXPECT_FALSE(uploaded.Pending) << "an upload's answer carries no item";
  ASSERT_EQ(poll.wait_for(seconds(10)), std::future_status::ready);
  const auto received = poll.get();
  EXPECT_TRUE(received.Enabled);
  ASSERT_TRUE(received.Pending);
  ASSERT_TRUE(received.Pending->Item);
  EXPECT_EQ(received.Pending->Item->Kind, "text");
  EXPECT_EQ(received.Pending->Item->Text, "hello <b>");
  EXPECT_GT(received.Pending->Version, 0);
  EXPECT_EQ(service_->waiting(), 0u);
}

TEST_F(SyncServiceTest, AllWaitingPollsWakeButTheUploadersOwnKeepsWaiting) {
  std::vector<std::future<protocol::SyncResponse>> polls;
  for (const char* id : {"b", "c", "d"}) polls.push_back(poll_async(poll_request(id)));
  auto own = poll_async(poll_request("a"));
  ASSERT_TRUE(held(4));
  exchange(upload_request("a", "for everyone"), false);
  for (auto& poll : polls) {
    ASSERT_EQ(poll.wait_for(seconds(10)), std::future_status::ready);
    const auto response = poll.get();
    ASSERT_TRUE(response.Pending);
    EXPECT_EQ(response.Pending->Item->Text, "for everyone");
  }
  EXPECT_EQ(service_->waiting(), 1u);
  exchange(upload_request("b", "back to a"), false);
  ASSERT_EQ(own.wait_for(seconds(10)), std::future_status::ready);
  const auto response = own.get();
  ASSERT_TRUE(response.Pending);
  EXPECT_EQ(response.Pending->Item->Text, "back to a");
}

TEST_F(SyncServiceTest, AcknowledgedItemIsNotHandedOutAgain) {
  exchange(upload_request("a", "one"), false);
  const auto first = exchange(poll_request("b"), true);
  ASSERT_TRUE(first.Pending);
  const std::int64_t version = first.Pending->Version;

  auto unacknowledged = exchange(poll_request("b"), true);
  ASSERT_TRUE(unacknowledged.Pending) << "a poll without the acknowledgement gets the item again";
  EXPECT_EQ(unacknowledged.Pending->Version, version);

  auto next = poll_async(poll_request("b", version));
  ASSERT_TRUE(held(1)) << "after the acknowledgement the poll waits";
  exchange(upload_request("a", "two"), false);
  const auto second = next.get();
  ASSERT_TRUE(second.Pending);
  EXPECT_GT(second.Pending->Version, version);
  EXPECT_EQ(second.Pending->Item->Text, "two");
}

TEST_F(SyncServiceTest, ImmediatePollAnswersAtOnce) {
  auto answer = exchange(poll_request("b"), false);
  EXPECT_TRUE(answer.Enabled);
  EXPECT_TRUE(answer.Selected);
  EXPECT_FALSE(answer.Pending);
  exchange(upload_request("a", "x"), false);
  answer = exchange(poll_request("b"), false);
  EXPECT_TRUE(answer.Pending);
}

TEST_F(SyncServiceTest, StartUpSnapshotDoesNotReplaceTheSharedItem) {
  exchange(upload_request("a", "newest shared"), false);
  exchange(upload_request("b", "stale local", /*changed=*/false), false);
  const auto answer = exchange(poll_request("b"), true);
  ASSERT_TRUE(answer.Pending);
  EXPECT_EQ(answer.Pending->Item->Text, "newest shared");
}

TEST_F(SyncServiceTest, LowerPriorityUploadRightAfterAHigherOneIsKeptOut) {
  service_.reset();
  ServiceSettings settings = SyncServiceTest::settings();
  settings.store.priority_window = seconds(3600);
  server_.reset();
  start(settings);
  exchange(upload_request("high", "winner", true, 5), false);
  const auto answered = exchange(upload_request("low", "loser", true, 1), false);
  EXPECT_TRUE(answered.Enabled) << "the refused upload is still answered";
  EXPECT_FALSE(answered.Selected);
  const auto answer = exchange(poll_request("other"), true);
  ASSERT_TRUE(answer.Pending);
  EXPECT_EQ(answer.Pending->Item->Text, "winner");
}

TEST_F(SyncServiceTest, PollTimesOutWithNothingPending) {
  server_.reset();
  service_.reset();
  ServiceSettings settings = SyncServiceTest::settings();
  settings.poll_timeout = milliseconds(200);
  start(settings);
  const auto answer = exchange(poll_request("b"), true);
  EXPECT_TRUE(answer.Enabled);
  EXPECT_FALSE(answer.Pending);
  EXPECT_EQ(service_->waiting(), 0u);
}

TEST_F(SyncServiceTest, SwitchedOffDeviceIsToldAtOnce) {
  exchange(upload_request("a", "x"), false);
  const auto answer = exchange(poll_request("off"), true);
  EXPECT_FALSE(answer.Enabled);
  EXPECT_FALSE(answer.Pending);
  EXPECT_EQ(service_->waiting(), 0u);
  const auto upload = exchange(upload_request("off", "not shared"), false);
  EXPECT_FALSE(upload.Enabled);
  const auto other = exchange(poll_request("b"), false);
  ASSERT_TRUE(other.Pending);
  EXPECT_EQ(other.Pending->Item->Text, "x");
}

TEST_F(SyncServiceTest, PollOfADeviceThatWentAwayIsDropped) {
  base::CancelScope scope(base::Context::background());
  auto poll = std::async(std::launch::async, [&] { return sync(poll_request("b"), true, scope.context()); });
  ASSERT_TRUE(held(1));
  scope.cancel();
  EXPECT_FALSE(poll.get());
  EXPECT_TRUE(held(0));
}

TEST_F(SyncServiceTest, ReleaseAllAnswersHeldPollsAndNoLongerHolds) {
  auto poll = poll_async(poll_request("b"));
  ASSERT_TRUE(held(1));
  service_->release_all();
  ASSERT_EQ(poll.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(poll.get().Pending);
  EXPECT_TRUE(exchange(poll_request("b"), true).Enabled) << "answered at once";
}

TEST_F(SyncServiceTest, DashboardListsDevicesEscapedAndNoContent) {
  protocol::SyncRequest upload = upload_request("dev-1", "private clipboard text");
  upload.Name = "<script>alert('x')</script>&\"";
  upload.Priority = 4;
  exchange(upload, false);
  auto response = send("GET", "/dashboard", "", {});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(base::find_header(response->headers, "Content-Type"), "text/html; charset=utf-8");
  const std::string& page = response->body;
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("private clipboard text"), std::string::npos);
  EXPECT_NE(page.find("<td>text</td><td>22 bytes</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>dev-1</td>"), std::string::npos);
}

TEST_F(SyncServiceTest, TheAgentsSyncClientExchangesWithTheServer) {
  const agent::SyncClient client(base_url_, std::string(kToken));
  const auto background = base::Context::background();
  auto poll =
      std::async(std::launch::async, [&] { return client.sync(background, poll_request("b"), true); });
  ASSERT_TRUE(held(1));
  protocol::SyncRequest upload = upload_request("a", "");
  upload.Clipboard =
      protocol::Content{"image", "", base::Bytes(std::string("\x89PNG\0\xff", 6)), "image/png", ""};
  const auto uploaded = client.sync(background, upload, false);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  const auto received = poll.get();
  ASSERT_TRUE(received) << received.error().message();
  ASSERT_TRUE(received->Pending);
  EXPECT_EQ(received->Pending->Item, upload.Clipboard);

  const agent::SyncClient stranger(base_url_, "not-a-token");
  const auto refused = stranger.sync(background, poll_request("c"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "server returned 401 Unauthorized: invalid token");
}

TEST_F(SyncServiceTest, LogsStateChangesAndNeverTheToken) {
  testing::LogCapture log;
  exchange(upload_request("a", "x"), false);
  const auto received = exchange(poll_request("b"), true);
  ASSERT_TRUE(received.Pending);
  exchange(poll_request("b", received.Pending->Version), false);
  EXPECT_EQ(log.matching("joined").size(), 2u);
  EXPECT_EQ(log.matching("text of 1 bytes from device \"a\"").size(), 1u);
  EXPECT_EQ(
      log.matching("device \"b\" acknowledged version " + std::to_string(received.Pending->Version)).size(),
      1u);
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

}  // namespace
}  // namespace quorel::tools
