#include "agent/sync_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "base/core/ascii.h"
#include "fakes/fake_sync_server.h"
#include "fakes/raw_http_responder.h"
#include "fakes/test_tls.h"
#include "support/test_support.h"

namespace quorel::agent {
namespace {

using namespace std::chrono_literals;
using quorel::testing::FakeSyncServer;
using quorel::testing::RawHttpResponder;
using quorel::testing::ScriptedResponse;
using quorel::testing::SyncKind;

constexpr std::string_view kToken = "secret-token";
const std::string kHash(64, 'a');

protocol::SyncRequest PollPayload() {
  protocol::SyncRequest request;
  request.id = "dev-1";
  request.name = "Mac";
  request.platform = "darwin";
  return request;
}

// One poll against a server that sends `reply`, whatever is asked.
struct PollOutcome {
  std::string url;  // the server's
  base::Result<protocol::SyncResponse> response;
};
PollOutcome PollAgainst(const std::string& reply) {
  RawHttpResponder responder(reply);
  SyncClient client(responder.Url(), std::string(kToken));
  return {responder.Url(), client.Sync(base::Context::Background(), PollPayload(), false)};
}

protocol::SyncRequest UploadPayload(std::string text) {
  protocol::SyncRequest request = PollPayload();
  request.clipboard =
      protocol::Content{.kind = "text", .text = std::move(text), .data = {}, .mime = {}, .name = {}};
  request.clipboard_hash = kHash;
  request.clipboard_changed = true;
  return request;
}

ScriptedResponse Reply(int status, std::string reason, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.body = std::move(body);
  return response;
}

// "Post "<base>/api/agent/sync?wait=<w>": "
std::string TransportPrefix(std::string_view base, bool wait) {
  return fmt::format("Post \"{}/api/agent/sync?wait={}\": ", base, wait ? 1 : 0);
}

class SyncClientTest : public ::testing::Test {
 protected:
  FakeSyncServer server_;
};

TEST_F(SyncClientTest, PollSendsRequestLineTwoHeadersAndBodyByteForByte) {
  server_.Enqueue(SyncKind::kPoll, ScriptedResponse::Json(R"({"enabled":true,"selected":true})"));
  SyncClient client(server_.Url(), std::string(kToken));
  auto response = client.Sync(base::Context::Background(), PollPayload(), true);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_TRUE(response->enabled);
  EXPECT_TRUE(response->selected);
  EXPECT_FALSE(response->pending);

  const auto request = server_.WaitForRequest(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/api/agent/sync?wait=1");
  const std::string body =
      R"({"id":"dev-1","name":"Mac","platform":"darwin","priority":0,"supportsBinary":true})";
  EXPECT_EQ(request->body, body);
  std::set<std::string> names;
  for (const auto& [name, value] : request->headers) names.insert(base::AsciiLower(name));
  // Ours are the two in the middle; libcurl adds Host and Content-Length by itself.
  EXPECT_EQ(names, (std::set<std::string>{"authorization", "content-length", "content-type", "host"}));
  EXPECT_EQ(request->Header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(request->Header("Content-Type"), "application/json");
  EXPECT_EQ(request->Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request->Header("Host"), fmt::format("127.0.0.1:{}", server_.Port()));
}

TEST_F(SyncClientTest, UploadSendsItsBodyAndDecodesTheAnswer) {
  server_.Enqueue(
      SyncKind::kUpload,
      ScriptedResponse::Json(R"({"Enabled":true,"PENDING":{"content":"hi","version":7},"other":1})"));
  SyncClient client(server_.Url(), std::string(kToken));
  auto response = client.Sync(base::Context::Background(), UploadPayload("a <b> & c"), false);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_TRUE(response->enabled);
  ASSERT_TRUE(response->pending);
  EXPECT_FALSE(response->pending->item);
  EXPECT_EQ(response->pending->content, "hi");
  EXPECT_EQ(response->pending->version, 7);

  const auto request = server_.WaitForRequest(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/api/agent/sync?wait=0");
  EXPECT_EQ(request->body, R"({"id":"dev-1","name":"Mac","platform":"darwin","priority":0,)"
                           R"("clipboard":{"kind":"text","text":"a \u003cb\u003e \u0026 c"},)"
                           R"("clipboardHash":")" +
                               kHash + R"(","clipboardChanged":true,"supportsBinary":true})");
}

TEST_F(SyncClientTest, StatusOtherThan200BecomesServerReturnedError) {
  struct Case {
    ScriptedResponse response;
    std::string expected;
  };
  ScriptedResponse redirect = Reply(302, "", "");
  redirect.headers = {{"Location", "/elsewhere"}};
  const std::vector<Case> cases = {
      {Reply(204, "", ""), "server returned 204 No Content: "},
      {Reply(401, "", "invalid token\n"), "server returned 401 Unauthorized: invalid token"},
      {Reply(500, "Oops Broken", " \t boom \n"), "server returned 500 Oops Broken: boom"},
      {Reply(201, "", R"({"enabled":true})"), R"(server returned 201 Created: {"enabled":true})"},
      {redirect, "server returned 302 Found: "},
      {Reply(503, "", std::string(5000, 'e')),
       "server returned 503 Service Unavailable: " + std::string(200, 'e') + "... (cut)"},
  };
  SyncClient client(server_.Url(), std::string(kToken));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 60));
    server_.Enqueue(SyncKind::kUpload, c.response);
    auto response = client.Sync(base::Context::Background(), UploadPayload("x"), false);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().Message(), c.expected);
  }
  EXPECT_EQ(server_.RequestCount(), cases.size());
}

// A server's words reach the log inside this error: they must not start a line of their own,
// move the terminal's cursor or fill the log.
TEST_F(SyncClientTest, ServerTextInTheErrorIsEscapedAndCut) {
  struct Case {
    std::string name;
    std::string reply;
    std::string expected;
  };
  const auto answer = [](std::string_view status_line, std::string_view body) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n\r\n{}", status_line, body.size(), body);
  };
  const std::string forged =
      "denied\n2026/01/01 00:00:00 received remote clipboard (text, 5 chars, version=9)";
  const std::vector<Case> cases = {
      {"forged log line", answer("403 Forbidden", forged),
       "server returned 403 Forbidden: denied\\n2026/01/01 00:00:00 received remote clipboard (text, 5 "
       "chars, "
       "version=9)"},
      {"terminal controls", answer("500 Internal Server Error", "\x1b]0;owned\x07\x1b[2J\r\x7f\xff end"),
       R"(server returned 500 Internal Server Error: \x1b]0;owned\a\x1b[2J\r\x7f\xff end)"},
      {"controls in the reason phrase", answer("418 I\x1b[31m am \x1b[0ma teapot", "short"),
       R"(server returned 418 I\x1b[31m am \x1b[0ma teapot: short)"},
      {"long text", answer("400 Bad Request", std::string(300, 'b') + "\x1b[2J"),
       "server returned 400 Bad Request: " + std::string(200, 'b') + "... (cut)"},
      {"long multi-byte text",
       answer("400 Bad Request",
              [] {
                std::string text;
                for (int i = 0; i < 250; ++i) text += "\u00e9";
                return text;
              }()),
       [] {
         std::string text = "server returned 400 Bad Request: ";
         for (int i = 0; i < 200; ++i) text += "\u00e9";
         return text + "... (cut)";
       }()},
      {"long reason phrase", answer("400 " + std::string(3000, 'r'), "x"),
       "server returned 400 " + std::string(196, 'r') + "... (cut): x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [url, response] = PollAgainst(c.reply);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().Message(), c.expected);
  }
}

TEST_F(SyncClientTest, UndecodableAnswerIsAnError) {
  SyncClient client(server_.Url(), std::string(kToken));
  for (const std::string body : {"", "{", R"({"enabled":true} {})", R"({"enabled":"yes"})"}) {
    SCOPED_TRACE(body);
    server_.Enqueue(SyncKind::kUpload, ScriptedResponse::Json(body));
    auto response = client.Sync(base::Context::Background(), UploadPayload("x"), false);
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().IsCancellation());
    EXPECT_FALSE(response.error().Message().starts_with("server returned")) << response.error().Message();
  }
}

TEST_F(SyncClientTest, AnswerOfExactlyTheLimitIsReadOneByteMoreIsRefused) {
  constexpr std::size_t kLimit = 4096;
  const std::string head = R"({"enabled":true,"pad":")";
  const std::string tail = R"("})";
  const std::string at_limit = head + std::string(kLimit - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_limit.size(), kLimit);
  std::string over_limit = at_limit;
  over_limit.insert(head.size(), "a");

  SyncClient client(server_.Url(), std::string(kToken), {.body_limit = kLimit});
  server_.Enqueue(SyncKind::kUpload, ScriptedResponse::Json(at_limit));
  auto accepted = client.Sync(base::Context::Background(), UploadPayload("x"), false);
  ASSERT_TRUE(accepted) << accepted.error().Message();
  EXPECT_TRUE(accepted->enabled);

  server_.Enqueue(SyncKind::kUpload, ScriptedResponse::Json(std::move(over_limit)));
  auto refused = client.Sync(base::Context::Background(), UploadPayload("x"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "server response exceeds 4096 bytes");
}

// At the product's limit: the request of exactly 58 MiB crosses the loopback whole.
TEST_F(SyncClientTest, RequestOverTheLimitIsNeverSent) {
  const std::size_t overhead = protocol::EncodeSyncRequest(UploadPayload("a")).size() - 1;
  SyncClient client(server_.Url(), std::string(kToken));

  auto at_limit = UploadPayload(std::string(protocol::kMaxBodyBytes - overhead, 'a'));
  ASSERT_EQ(protocol::EncodeSyncRequest(at_limit).size(), protocol::kMaxBodyBytes);
  ASSERT_TRUE(client.Sync(base::Context::Background(), at_limit, false));
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].body.size(), protocol::kMaxBodyBytes);

  auto over_limit = UploadPayload(std::string(protocol::kMaxBodyBytes - overhead + 1, 'a'));
  auto refused = client.Sync(base::Context::Background(), over_limit, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "encoded request exceeds 60817408 bytes");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(SyncClientTest, MalformedAnswersFromTheWire) {
  struct Case {
    std::string name;
    std::string reply;
    std::string expected;  // exact text; empty: a read error (checked below)
    bool transport = false;
  };
  const std::vector<Case> cases = {
      {"no reason phrase", "HTTP/1.1 401\r\nContent-Length: 4\r\n\r\nnope",
       "server returned 401 Unauthorized: nope"},
      {"empty reason phrase", "HTTP/1.1 401 \r\nContent-Length: 4\r\n\r\nnope",
       "server returned 401 Unauthorized: nope"},
      {"error body cut short", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npartial",
       "server returned 500 Internal Server Error: partial"},
      {"answer body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"enab", ""},
      {"garbage", "garbage\r\n\r\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [url, response] = PollAgainst(c.reply);
    ASSERT_FALSE(response);
    const std::string& message = response.error().Message();
    EXPECT_FALSE(response.error().IsCancellation());
    if (!c.expected.empty()) {
      EXPECT_EQ(message, c.expected);
    } else if (c.transport) {
      EXPECT_TRUE(message.starts_with(TransportPrefix(url, false))) << message;
    } else {
      EXPECT_FALSE(message.starts_with("server returned")) << message;
      EXPECT_FALSE(message.starts_with("Post ")) << message;
    }
    EXPECT_EQ(message.find(kToken), std::string::npos);
  }
}

TEST_F(SyncClientTest, RefusedConnectionIsATransportError) {
  std::string url;
  {
    RawHttpResponder closed_soon("");
    url = closed_soon.Url();
  }
  SyncClient client(url, std::string(kToken));
  auto response = client.Sync(base::Context::Background(), PollPayload(), true);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Message().starts_with(TransportPrefix(url, true)))
      << response.error().Message();
  EXPECT_GT(response.error().Message().size(), TransportPrefix(url, true).size());
}

TEST_F(SyncClientTest, CancellingEndsAWaitingPollAtOnce) {
  SyncClient client(server_.Url(), std::string(kToken));
  base::CancelScope scope(base::Context::Background());
  auto poll =
      std::async(std::launch::async, [&] { return client.Sync(scope.GetContext(), PollPayload(), true); });
  ASSERT_TRUE(server_.WaitForRequest(0));
  const auto cancelled_at = std::chrono::steady_clock::now();
  scope.Cancel();
  ASSERT_EQ(poll.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  auto response = poll.get();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().IsCancellation());
  EXPECT_EQ(response.error().Message(), TransportPrefix(server_.Url(), true) + "context canceled");
  // Woken by the cancellation itself, not by a periodic check.
  EXPECT_LT(took, 1s);
}

TEST_F(SyncClientTest, CancelledContextSendsNothing) {
  SyncClient client(server_.Url(), std::string(kToken));
  base::CancelScope scope(base::Context::Background());
  scope.Cancel();
  auto response = client.Sync(scope.GetContext(), UploadPayload("x"), false);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().IsCancellation());
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(SyncClientTest, TimeLimitEndsAPollTheServerHolds) {
  SyncClient client(server_.Url(), std::string(kToken), {.time_limit = 200ms, .ca_file = {}});
  auto response = client.Sync(base::Context::Background(), PollPayload(), true);
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().IsCancellation());
  EXPECT_TRUE(response.error().Message().starts_with(TransportPrefix(server_.Url(), true)))
      << response.error().Message();
  EXPECT_NE(response.error().Message().find("timed out"), std::string::npos) << response.error().Message();
}

TEST_F(SyncClientTest, UploadGoesThroughWhileAPollWaitsAndConnectionsAreReused) {
  SyncClient client(server_.Url(), std::string(kToken));
  auto poll = std::async(std::launch::async,
                         [&] { return client.Sync(base::Context::Background(), PollPayload(), true); });
  ASSERT_TRUE(server_.WaitForRequest(0));
  for (int i = 0; i < 2; ++i) {
    auto upload = client.Sync(base::Context::Background(), UploadPayload("x"), false);
    ASSERT_TRUE(upload) << upload.error().Message();
  }
  EXPECT_EQ(poll.wait_for(0s), std::future_status::timeout);
  server_.Enqueue(SyncKind::kPoll, ScriptedResponse::Json(R"({"enabled":false})"));
  auto polled = poll.get();
  ASSERT_TRUE(polled) << polled.error().Message();
  EXPECT_FALSE(polled->enabled);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].remote, requests[2].remote);
  EXPECT_NE(requests[0].remote, requests[1].remote);
}

TEST_F(SyncClientTest, TlsServerIsTrustedOnlyWithItsAuthorityAndName) {
  quorel::testing::TempDir dir;
  const auto good = quorel::testing::MakeTestCertificates(dir.Path(), "good");
  const auto other = quorel::testing::MakeTestCertificates(dir.Path(), "other");
  const auto misnamed = quorel::testing::MakeTestCertificates(dir.Path(), "misnamed", {"sync.example.test"});
  struct Case {
    std::string name;
    quorel::testing::TestCertificates served;
    std::string trusted;  // empty: the system's trust store
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"trusted authority", good, good.ca_file, true},
      {"another authority", good, other.ca_file, false},
      {"system trust store", good, "", false},
      {"certificate for another host", misnamed, misnamed.ca_file, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSyncServer tls_server({.cert_file = c.served.cert_file, .key_file = c.served.key_file});
    SyncClient client(tls_server.Url(), std::string(kToken),
                      {.time_limit = kSyncTimeLimit, .ca_file = c.trusted});
    auto response = client.Sync(base::Context::Background(), UploadPayload("x"), false);
    EXPECT_EQ(response.has_value(), c.accepted) << (response ? "" : response.error().Message());
    if (c.accepted) {
      ASSERT_EQ(tls_server.RequestCount(), 1u);
      EXPECT_EQ(tls_server.Requests()[0].Header("Authorization"), "Bearer secret-token");
    } else {
      EXPECT_TRUE(response.error().Message().starts_with(TransportPrefix(tls_server.Url(), false)))
          << response.error().Message();
      EXPECT_EQ(tls_server.RequestCount(), 0u);
    }
  }
}

TEST_F(SyncClientTest, ProxyFromTheEnvironmentCarriesTheExchange) {
  SyncClient client("http://sync.example.test", std::string(kToken),
                    {.proxy_environment = {{"http_proxy", server_.Url()}}});
  auto response = client.Sync(base::Context::Background(), UploadPayload("x"), false);
  ASSERT_TRUE(response) << response.error().Message();
  const auto request = server_.WaitForRequest(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "http://sync.example.test/api/agent/sync?wait=0");
  EXPECT_EQ(request->Header("Host"), "sync.example.test");
}

TEST_F(SyncClientTest, TokenThatWouldBreakTheHeaderIsRefusedBeforeSending) {
  SyncClient client(server_.Url(), "abc\r\nX-Injected: 1");
  auto response = client.Sync(base::Context::Background(), UploadPayload("x"), false);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Message(),
            TransportPrefix(server_.Url(), false) + "invalid header field value for \"Authorization\"");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// The fake itself: the agent-loop tests rely on its scripting.
class FakeSyncServerTest : public SyncClientTest {};

TEST_F(FakeSyncServerTest, HeldAnswersWaitForReleaseAndDelayedOnesForTheirTime) {
  SyncClient client(server_.Url(), std::string(kToken));
  ScriptedResponse held = ScriptedResponse::Json(R"({"enabled":true})");
  held.hold = true;
  server_.Enqueue(SyncKind::kUpload, held);
  auto upload = std::async(std::launch::async, [&] {
    return client.Sync(base::Context::Background(), UploadPayload("x"), false);
  });
  ASSERT_TRUE(quorel::testing::WaitUntil([&] { return server_.WaitingCount() == 1; }));
  EXPECT_EQ(upload.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(server_.ReleaseHeld(), 1u);
  EXPECT_TRUE(upload.get());

  ScriptedResponse delayed = ScriptedResponse::Json(R"({"enabled":true})");
  delayed.delay = 100ms;
  server_.Enqueue(SyncKind::kPoll, delayed);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.Sync(base::Context::Background(), PollPayload(), true));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

TEST_F(FakeSyncServerTest, ParkedPollsGetTheNextScriptedOrNewDefaultAnswerOrAreDropped) {
  SyncClient client(server_.Url(), std::string(kToken));
  const auto poll = [&] {
    return std::async(std::launch::async,
                      [&] { return client.Sync(base::Context::Background(), PollPayload(), true); });
  };
  auto first = poll();
  ASSERT_TRUE(server_.WaitForRequest(0));
  server_.Enqueue(SyncKind::kPoll, ScriptedResponse::Json(R"({"enabled":false})"));
  ASSERT_TRUE(first.get());

  auto second = poll();
  ASSERT_TRUE(server_.WaitForRequest(1));
  server_.SetDefault(SyncKind::kPoll, ScriptedResponse::Json(R"({"enabled":true})"));
  auto answered = second.get();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->enabled);

  // On a connection of its own: libcurl sends a request again, once, when a connection it
  // reused dies without an answer.
  server_.SetDefault(SyncKind::kPoll, std::nullopt);
  SyncClient fresh(server_.Url(), std::string(kToken));
  auto third = std::async(std::launch::async,
                          [&] { return fresh.Sync(base::Context::Background(), PollPayload(), true); });
  ASSERT_TRUE(server_.WaitForRequest(2));
  ASSERT_TRUE(quorel::testing::WaitUntil([&] { return server_.WaitingCount() == 1; }));
  EXPECT_EQ(server_.DropWaiting(), 1u);
  auto dropped = third.get();
  ASSERT_FALSE(dropped);
  EXPECT_FALSE(dropped.error().IsCancellation());
}

TEST_F(FakeSyncServerTest, OtherPathsAreRecordedAndNotFound) {
  SyncClient client(server_.Url() + "/prefix", std::string(kToken));
  auto response = client.Sync(base::Context::Background(), PollPayload(), true);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Message(), "server returned 404 Not Found: 404 page not found");
  const auto request = server_.WaitForRequest(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/prefix/api/agent/sync?wait=1");
  EXPECT_FALSE(request->kind);
}

}  // namespace
}  // namespace quorel::agent
