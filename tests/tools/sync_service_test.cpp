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
#include "base/formats/base64.h"
#include "base/net/http_client.h"
#include "base/net/http_server.h"
#include "protocol/wire.h"
#include "support/log_capture.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace quorel::tools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kToken = "s3cret-token";
constexpr std::string_view kOtherToken = "second-token";

protocol::SyncRequest PollRequest(std::string id, std::optional<std::int64_t> acknowledged = std::nullopt,
                                  std::int64_t priority = 0) {
  protocol::SyncRequest request;
  request.id = id;
  request.name = id + " name";
  request.platform = "linux";
  request.priority = priority;
  request.acknowledged_version = acknowledged;
  return request;
}

protocol::SyncRequest UploadRequest(std::string id, std::string text, bool changed = true,
                                    std::int64_t priority = 0) {
  protocol::SyncRequest request = PollRequest(std::move(id), std::nullopt, priority);
  request.clipboard = protocol::Content{.kind = "text", .text = std::move(text)};
  request.clipboard_hash = std::string(64, '0');
  request.clipboard_changed = changed;
  return request;
}

class SyncServiceTest : public ::testing::Test {
 protected:
  static ServiceSettings Settings() {
    ServiceSettings settings;
    settings.tokens = {std::string(kToken), std::string(kOtherToken)};
    settings.poll_timeout = seconds(20);
    settings.store.disabled = {"off"};
    return settings;
  }

  void Start(ServiceSettings service_settings = Settings()) {
    service_ = std::make_unique<SyncService>(std::move(service_settings));
    base::HttpServerOptions options;
    options.body_limit = protocol::kMaxBodyBytes;
    options.header_check = [this](const base::ServerRequest& head) { return service_->CheckHead(head); };
    auto server =
        base::HttpServer::Start(options, [this](base::ServerRequest request, base::Responder responder) {
          service_->Handle(std::move(request), std::move(responder));
        });
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    base_url_ = "http://127.0.0.1:" + std::to_string(server_->Port());
  }

  void SetUp() override { Start(); }

  base::Result<base::ClientResponse> Send(std::string method, std::string target, std::string_view body,
                                          base::HeaderList headers,
                                          const base::Context& ctx = base::Context::Background()) const {
    base::ClientRequest request;
    request.method = std::move(method);
    request.url = base_url_ + target;
    request.headers = std::move(headers);
    request.body = body;
    return client_.Send(ctx, request);
  }

  base::Result<base::ClientResponse> Sync(const protocol::SyncRequest& payload, bool wait,
                                          const base::Context& ctx = base::Context::Background()) const {
    const std::string body = protocol::EncodeSyncRequest(payload);
    return Send("POST", wait ? "/api/agent/sync?wait=1" : "/api/agent/sync?wait=0", body,
                {{"Authorization", "Bearer " + std::string(kToken)}, {"Content-Type", "application/json"}},
                ctx);
  }

  // A successful exchange, decoded.
  protocol::SyncResponse Exchange(const protocol::SyncRequest& payload, bool wait) const {
    auto response = Sync(payload, wait);
    EXPECT_TRUE(response) << response.error().Message();
    if (!response) return {};
    EXPECT_EQ(response->status, 200) << response->body;
    EXPECT_EQ(base::FindHeader(response->headers, "Content-Type"), "application/json");
    auto decoded = protocol::DecodeSyncResponse(response->body);
    EXPECT_TRUE(decoded) << decoded.error().Message();
    return decoded.value_or(protocol::SyncResponse{});
  }

  std::future<protocol::SyncResponse> PollAsync(protocol::SyncRequest payload) const {
    return std::async(std::launch::async,
                      [this, payload = std::move(payload)] { return Exchange(payload, true); });
  }

  // Sends `request` as it stands on a connection of its own and reads until the server closes it.
  std::string RawExchange(const std::string& request) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        base::SendWithoutSigpipe(fd, request.data(), request.size()) ==
            static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
  }

  // HTTP Basic credentials as a browser sends them: any user, the token as password.
  static std::pair<std::string, std::string> DashboardLogin(std::string_view password = kToken) {
    std::string encoded;
    base::Base64Append(encoded, fmt::format("admin:{}", password));
    return {"Authorization", "Basic " + encoded};
  }

  bool Held(std::size_t count) const {
    return testing::WaitUntil([&] { return service_->Waiting() == count; });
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
  const std::string body = protocol::EncodeSyncRequest(PollRequest("a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::HeaderList headers;
    if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
    auto response = Send("POST", "/api/agent/sync?wait=0", body, headers);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(response->body, c.body);
      EXPECT_EQ(base::FindHeader(response->headers, "WWW-Authenticate"), "Bearer");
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
      {"long item name", "POST", "/api/agent/sync?wait=0",
       R"({"id":"a","clipboard":{"kind":"file","data":"eA==","name":")" + std::string(256, 'n') +
           R"("},)"
           R"("clipboardChanged":true})",
       400, "item name and mime are limited to 255 bytes\n"},
      {"long item mime", "POST", "/api/agent/sync?wait=0",
       R"({"id":"a","clipboard":{"kind":"image","data":"eA==","mime":")" + std::string(256, 'm') +
           R"("},)"
           R"("clipboardChanged":true})",
       400, "item name and mime are limited to 255 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Send(c.method, c.target, c.body, {{"Authorization", "Bearer " + std::string(kToken)}});
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->status, c.status);
    if (c.reply.empty()) {
      EXPECT_TRUE(response->body.starts_with("invalid request: json")) << response->body;
    } else {
      EXPECT_EQ(response->body, c.reply);
    }
  }
  EXPECT_EQ(Exchange(PollRequest("a"), false).enabled, true) << "the server still serves";
}

TEST_F(SyncServiceTest, BodiesOverTheLimitAreRefusedUnread) {
  // Only the announced length is sent: the server must answer without waiting for the body.
  const std::string reply = RawExchange(
      fmt::format("POST /api/agent/sync?wait=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
                  "Content-Length: {}\r\n\r\n",
                  kToken, protocol::kMaxBodyBytes + 1));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 Request Entity Too Large\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nrequest body exceeds 60817408 bytes\n")) << reply;
}

TEST_F(SyncServiceTest, RequestsWithoutAValidTokenAreRefusedBeforeTheirBody) {
  struct Case {
    std::string name;
    std::string authorization;
    std::string reply;
  };
  const Case cases[] = {
      {"no token", "", "missing bearer token\n"},
      {"wrong token", "Authorization: Bearer wrong\r\n", "invalid token\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The largest body is announced but never sent: the answer must not wait for it.
    testing::RawConnection raw(server_->Port());
    raw.Send(fmt::format("POST /api/agent/sync?wait=0 HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n",
                         c.authorization, protocol::kMaxBodyBytes));
    const std::string reply = raw.ReadUntil(c.reply);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.reply)) << reply;
    EXPECT_TRUE(raw.ClosedWithin(seconds(10)));
  }
}

TEST_F(SyncServiceTest, DashboardNeedsTheAccessToken) {
  struct Case {
    std::string name;
    base::HeaderList headers;
    int status;
  };
  const Case cases[] = {
      {"no credentials", {}, 401},
      {"token as Basic password", {DashboardLogin()}, 200},
      {"second token as Basic password", {DashboardLogin(kOtherToken)}, 200},
      {"wrong Basic password", {DashboardLogin("wrong")}, 401},
      {"token as Basic user name", {{"Authorization", "Basic czNjcmV0LXRva2VuOg=="}}, 401},
      {"Basic credentials that are not base64", {{"Authorization", "Basic !!!"}}, 401},
      {"bearer token", {{"Authorization", "Bearer " + std::string(kToken)}}, 200},
      {"wrong bearer token", {{"Authorization", "Bearer wrong"}}, 401},
  };
  Exchange(PollRequest("private-device"), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Send("GET", "/dashboard", "", c.headers);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(base::FindHeader(response->headers, "WWW-Authenticate"),
                R"(Basic realm="Quorel sync server", charset="UTF-8")");
      EXPECT_EQ(response->body,
                "the dashboard needs an access token: give it as the password (any user name)\n");
    } else {
      EXPECT_NE(response->body.find("private-device"), std::string::npos);
    }
  }
}

TEST_F(SyncServiceTest, DashboardShowsOnePageOfDevicesAtATime) {
  constexpr std::size_t kDevices = 2 * kDevicesPerPage + 50;
  for (std::size_t i = 0; i < kDevices; ++i) Exchange(PollRequest(fmt::format("dev-{:03}", i)), false);
  struct Case {
    std::string query;
    std::size_t rows;
    std::string first_id;
    std::string position;
  };
  const Case cases[] = {
      {"", kDevicesPerPage, "dev-000", "Devices 1 to 100 of 250."},
      {"?page=2", kDevicesPerPage, "dev-100", "Devices 101 to 200 of 250."},
      {"?page=3", 50, "dev-200", "Devices 201 to 250 of 250."},
      {"?page=4", 0, "", "No devices on page 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto response = Send("GET", "/dashboard" + c.query, "", {DashboardLogin()});
    ASSERT_TRUE(response) << response.error().Message();
    ASSERT_EQ(response->status, 200);
    const std::string& page = response->body;
    std::size_t rows = 0;
    for (auto at = page.find("<td>dev-"); at != std::string::npos; at = page.find("<td>dev-", at + 1)) ++rows;
    // Each row shows a device's name ("dev-N name") and its identifier.
    EXPECT_EQ(rows, 2 * c.rows);
    if (!c.first_id.empty()) {
      EXPECT_NE(page.find("<td>" + c.first_id + "</td>"), std::string::npos);
    }
    EXPECT_NE(page.find(c.position), std::string::npos) << page.substr(0, 2000);
    EXPECT_NE(page.find("250 devices"), std::string::npos);
  }
  for (const std::string bad : {"0", "x", "-1", "99999999999999999999"}) {
    auto response = Send("GET", "/dashboard?page=" + bad, "", {DashboardLogin()});
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->status, 400) << bad;
    EXPECT_EQ(response->body, "page must be a whole number from 1 on\n");
  }
}

TEST_F(SyncServiceTest, NewDevicesBeyondTheLimitAreRefusedWithAClearError) {
  server_.reset();
  service_.reset();
  ServiceSettings settings = SyncServiceTest::Settings();
  settings.store.max_devices = 2;
  Start(settings);
  Exchange(PollRequest("a"), false);
  Exchange(UploadRequest("b", "from b"), false);
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "poll");
    auto refused = Sync(upload ? UploadRequest("c", "from c") : PollRequest("c"), true);
    ASSERT_TRUE(refused) << refused.error().Message();
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "too many devices: this server keeps at most 2\n");
  }
  EXPECT_TRUE(Exchange(PollRequest("a"), false).pending) << "known devices are still served";
}

TEST_F(SyncServiceTest, UploadWakesAWaitingPollOfAnotherDevice) {
  auto poll = PollAsync(PollRequest("b"));
  ASSERT_TRUE(Held(1));
  const auto uploaded = Exchange(UploadRequest("a", "hello <b>"), false);
  EXPECT_TRUE(uploaded.enabled);
  EXPECT_FALSE(uploaded.pending) << "an upload's answer carries no item";
  ASSERT_EQ(poll.wait_for(seconds(10)), std::future_status::ready);
  const auto received = poll.get();
  EXPECT_TRUE(received.enabled);
  ASSERT_TRUE(received.pending);
  ASSERT_TRUE(received.pending->item);
  EXPECT_EQ(received.pending->item->kind, "text");
  EXPECT_EQ(received.pending->item->text, "hello <b>");
  EXPECT_GT(received.pending->version, 0);
  EXPECT_EQ(service_->Waiting(), 0u);
}

TEST_F(SyncServiceTest, AllWaitingPollsWakeButTheUploadersOwnKeepsWaiting) {
  std::vector<std::future<protocol::SyncResponse>> polls;
  for (const char* id : {"b", "c", "d"}) polls.push_back(PollAsync(PollRequest(id)));
  auto own = PollAsync(PollRequest("a"));
  ASSERT_TRUE(Held(4));
  Exchange(UploadRequest("a", "for everyone"), false);
  for (auto& poll : polls) {
    ASSERT_EQ(poll.wait_for(seconds(10)), std::future_status::ready);
    const auto response = poll.get();
    ASSERT_TRUE(response.pending);
    EXPECT_EQ(response.pending->item->text, "for everyone");
  }
  EXPECT_EQ(service_->Waiting(), 1u);
  Exchange(UploadRequest("b", "back to a"), false);
  ASSERT_EQ(own.wait_for(seconds(10)), std::future_status::ready);
  const auto response = own.get();
  ASSERT_TRUE(response.pending);
  EXPECT_EQ(response.pending->item->text, "back to a");
}

TEST_F(SyncServiceTest, AcknowledgedItemIsNotHandedOutAgain) {
  Exchange(UploadRequest("a", "one"), false);
  const auto first = Exchange(PollRequest("b"), true);
  ASSERT_TRUE(first.pending);
  const std::int64_t version = first.pending->version;

  auto unacknowledged = Exchange(PollRequest("b"), true);
  ASSERT_TRUE(unacknowledged.pending) << "a poll without the acknowledgement gets the item again";
  EXPECT_EQ(unacknowledged.pending->version, version);

  auto next = PollAsync(PollRequest("b", version));
  ASSERT_TRUE(Held(1)) << "after the acknowledgement the poll waits";
  Exchange(UploadRequest("a", "two"), false);
  const auto second = next.get();
  ASSERT_TRUE(second.pending);
  EXPECT_GT(second.pending->version, version);
  EXPECT_EQ(second.pending->item->text, "two");
}

TEST_F(SyncServiceTest, ImmediatePollAnswersAtOnce) {
  auto answer = Exchange(PollRequest("b"), false);
  EXPECT_TRUE(answer.enabled);
  EXPECT_TRUE(answer.selected);
  EXPECT_FALSE(answer.pending);
  Exchange(UploadRequest("a", "x"), false);
  answer = Exchange(PollRequest("b"), false);
  EXPECT_TRUE(answer.pending);
}

TEST_F(SyncServiceTest, StartUpSnapshotDoesNotReplaceTheSharedItem) {
  Exchange(UploadRequest("a", "newest shared"), false);
  Exchange(UploadRequest("b", "stale local", /*changed=*/false), false);
  const auto answer = Exchange(PollRequest("b"), true);
  ASSERT_TRUE(answer.pending);
  EXPECT_EQ(answer.pending->item->text, "newest shared");
}

TEST_F(SyncServiceTest, LowerPriorityUploadRightAfterAHigherOneIsKeptOut) {
  service_.reset();
  ServiceSettings settings = SyncServiceTest::Settings();
  settings.store.priority_window = seconds(3600);
  server_.reset();
  Start(settings);
  Exchange(UploadRequest("high", "winner", true, 5), false);
  const auto answered = Exchange(UploadRequest("low", "loser", true, 1), false);
  EXPECT_TRUE(answered.enabled) << "the refused upload is still answered";
  EXPECT_FALSE(answered.selected);
  const auto answer = Exchange(PollRequest("other"), true);
  ASSERT_TRUE(answer.pending);
  EXPECT_EQ(answer.pending->item->text, "winner");
}

TEST_F(SyncServiceTest, PollTimesOutWithNothingPending) {
  server_.reset();
  service_.reset();
  ServiceSettings settings = SyncServiceTest::Settings();
  settings.poll_timeout = milliseconds(200);
  Start(settings);
  const auto answer = Exchange(PollRequest("b"), true);
  EXPECT_TRUE(answer.enabled);
  EXPECT_FALSE(answer.pending);
  EXPECT_EQ(service_->Waiting(), 0u);
}

TEST_F(SyncServiceTest, SwitchedOffDeviceIsToldAtOnce) {
  Exchange(UploadRequest("a", "x"), false);
  const auto answer = Exchange(PollRequest("off"), true);
  EXPECT_FALSE(answer.enabled);
  EXPECT_FALSE(answer.pending);
  EXPECT_EQ(service_->Waiting(), 0u);
  const auto upload = Exchange(UploadRequest("off", "not shared"), false);
  EXPECT_FALSE(upload.enabled);
  const auto other = Exchange(PollRequest("b"), false);
  ASSERT_TRUE(other.pending);
  EXPECT_EQ(other.pending->item->text, "x");
}

TEST_F(SyncServiceTest, PollOfADeviceThatWentAwayIsDropped) {
  base::CancelScope scope(base::Context::Background());
  auto poll =
      std::async(std::launch::async, [&] { return Sync(PollRequest("b"), true, scope.GetContext()); });
  ASSERT_TRUE(Held(1));
  scope.Cancel();
  EXPECT_FALSE(poll.get());
  EXPECT_TRUE(Held(0));
}

TEST_F(SyncServiceTest, ReleaseAllAnswersHeldPollsAndNoLongerHolds) {
  auto poll = PollAsync(PollRequest("b"));
  ASSERT_TRUE(Held(1));
  service_->ReleaseAll();
  ASSERT_EQ(poll.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(poll.get().pending);
  EXPECT_TRUE(Exchange(PollRequest("b"), true).enabled) << "answered at once";
}

TEST_F(SyncServiceTest, DashboardListsDevicesEscapedAndNoContent) {
  protocol::SyncRequest upload = UploadRequest("dev-1", "private clipboard text");
  upload.name = "<script>alert('x')</script>&\"";
  upload.priority = 4;
  Exchange(upload, false);
  auto response = Send("GET", "/dashboard", "", {DashboardLogin()});
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(base::FindHeader(response->headers, "Content-Type"), "text/html; charset=utf-8");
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
  const auto background = base::Context::Background();
  auto poll = std::async(std::launch::async, [&] { return client.Sync(background, PollRequest("b"), true); });
  ASSERT_TRUE(Held(1));
  protocol::SyncRequest upload = UploadRequest("a", "");
  upload.clipboard =
      protocol::Content{"image", "", base::Bytes(std::string("\x89PNG\0\xff", 6)), "image/png", ""};
  const auto uploaded = client.Sync(background, upload, false);
  ASSERT_TRUE(uploaded) << uploaded.error().Message();
  const auto received = poll.get();
  ASSERT_TRUE(received) << received.error().Message();
  ASSERT_TRUE(received->pending);
  EXPECT_EQ(received->pending->item, upload.clipboard);

  const agent::SyncClient stranger(base_url_, "not-a-token");
  const auto refused = stranger.Sync(background, PollRequest("c"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "server returned 401 Unauthorized: invalid token");
}

TEST_F(SyncServiceTest, LogsStateChangesAndNeverTheToken) {
  testing::LogCapture log;
  Exchange(UploadRequest("a", "x"), false);
  const auto received = Exchange(PollRequest("b"), true);
  ASSERT_TRUE(received.pending);
  Exchange(PollRequest("b", received.pending->version), false);
  EXPECT_EQ(log.Matching("joined").size(), 2u);
  EXPECT_EQ(log.Matching("text of 1 bytes from device \"a\"").size(), 1u);
  EXPECT_EQ(
      log.Matching("device \"b\" acknowledged version " + std::to_string(received.pending->version)).size(),
      1u);
  for (const std::string& line : log.Messages()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

}  // namespace
}  // namespace quorel::tools
