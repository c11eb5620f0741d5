#include "agent/sync_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "base/formats/text_forms.h"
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

constexpr std::string_view token = "secret-token";
const std::string hash(64, 'a');

protocol::SyncRequest poll_payload() {
  protocol::SyncRequest request;
  request.ID = "dev-1";
  request.Name = "Mac";
  request.Platform = "darwin";
  return request;
}

// One poll against a server that sends `reply`, whatever is asked.
struct PollOutcome {
  std::string url;  // the server's
  base::Result<protocol::SyncResponse> response;
};
PollOutcome poll_against(const std::string& reply) {
  RawHttpResponder responder(reply);
  SyncClient client(responder.url(), std::string(token));
  return {responder.url(), client.sync(base::Context::background(), poll_payload(), false)};
}

protocol::SyncRequest upload_payload(std::string text) {
  protocol::SyncRequest request = poll_payload();
  request.Clipboard =
      protocol::Content{.Kind = "text", .Text = std::move(text), .Data = {}, .MIME = {}, .Name = {}};
  request.ClipboardHash = hash;
  request.ClipboardChanged = true;
  return request;
}

ScriptedResponse reply(int status, std::string reason, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.body = std::move(body);
  return response;
}

// "Post "<base>/api/agent/sync?wait=<w>": "
std::string transport_prefix(std::string_view base, bool wait) {
  return fmt::format("Post \"{}/api/agent/sync?wait={}\": ", base, wait ? 1 : 0);
}

class SyncClientTest : public ::testing::Test {
 protected:
  FakeSyncServer server_;
};

TEST_F(SyncClientTest, PollSendsRequestLineTwoHeadersAndBodyByteForByte) {
  server_.enqueue(SyncKind::poll, ScriptedResponse::json(R"({"enabled":true,"selected":true})"));
  SyncClient client(server_.url(), std::string(token));
  auto response = client.sync(base::Context::background(), poll_payload(), true);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_TRUE(response->Enabled);
  EXPECT_TRUE(response->Selected);
  EXPECT_FALSE(response->Pending);

  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/api/agent/sync?wait=1");
  const std::string body =
      R"({"id":"dev-1","name":"Mac","platform":"darwin","priority":0,"supportsBinary":true})";
  EXPECT_EQ(request->body, body);
  std::set<std::string> names;
  for (const auto& [name, value] : request->headers) names.insert(base::ascii_lower(name));
  // Ours are the two in the middle; libcurl adds Host and Content-Length by itself.
  EXPECT_EQ(names, (std::set<std::string>{"authorization", "content-length", "content-type", "host"}));
  EXPECT_EQ(request->header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  EXPECT_EQ(request->header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request->header("Host"), fmt::format("127.0.0.1:{}", server_.port()));
}

TEST_F(SyncClientTest, UploadSendsItsBodyAndDecodesTheAnswer) {
  server_.enqueue(
      SyncKind::upload,
      ScriptedResponse::json(R"({"Enabled":true,"PENDING":{"content":"hi","version":7},"other":1})"));
  SyncClient client(server_.url(), std::string(token));
  auto response = client.sync(base::Context::background(), upload_payload("a <b> & c"), false);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_TRUE(response->Enabled);
  ASSERT_TRUE(response->Pending);
  EXPECT_FALSE(response->Pending->Item);
  EXPECT_EQ(response->Pending->Content, "hi");
  EXPECT_EQ(response->Pending->Version, 7);

  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/api/agent/sync?wait=0");
  EXPECT_EQ(request->body, R"({"id":"dev-1","name":"Mac","platform":"darwin","priority":0,)"
                           R"("clipboard":{"kind":"text","text":"a \u003cb\u003e \u0026 c"},)"
                           R"("clipboardHash":")" +
                               hash + R"(","clipboardChanged":true,"supportsBinary":true})");
}

TEST_F(SyncClientTest, StatusOtherThan200BecomesServerReturnedError) {
  struct Case {
    ScriptedResponse response;
    std::string expected;
  };
  ScriptedResponse redirect = reply(302, "", "");
  redirect.headers = {{"Location", "/elsewhere"}};
  const std::vector<Case> cases = {
      {reply(204, "", ""), "server returned 204 No Content: "},
      {reply(401, "", "invalid token\n"), "server returned 401 Unauthorized: invalid token"},
      {reply(500, "Oops Broken", " \t boom \n"), "server returned 500 Oops Broken: boom"},
      {reply(201, "", R"({"enabled":true})"), R"(server returned 201 Created: {"enabled":true})"},
      {redirect, "server returned 302 Found: "},
      {reply(503, "", std::string(5000, 'e')),
       "server returned 503 Service Unavailable: " + std::string(200, 'e') + "... (cut)"},
  };
  SyncClient client(server_.url(), std::string(token));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 60));
    server_.enqueue(SyncKind::upload, c.response);
    auto response = client.sync(base::Context::background(), upload_payload("x"), false);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.expected);
  }
  EXPECT_EQ(server_.request_count(), cases.size());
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
    const auto [url, response] = poll_against(c.reply);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.expected);
  }
}

TEST_F(SyncClientTest, UndecodableAnswerIsAnError) {
  SyncClient client(server_.url(), std::string(token));
  for (const std::string body : {"", "{", R"({"enabled":true} {})", R"({"enabled":"yes"})"}) {
    SCOPED_TRACE(body);
    server_.enqueue(SyncKind::upload, ScriptedResponse::json(body));
    auto response = client.sync(base::Context::background(), upload_payload("x"), false);
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().is_cancellation());
    EXPECT_FALSE(response.error().message().starts_with("server returned")) << response.error().message();
  }
}

TEST_F(SyncClientTest, AnswerOfExactlyTheLimitIsReadOneByteMoreIsRefused) {
  constexpr std::size_t limit = 4096;
  const std::string head = R"({"enabled":true,"pad":")";
  const std::string tail = R"("})";
  const std::string at_limit = head + std::string(limit - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_limit.size(), limit);
  std::string over_limit = at_limit;
  over_limit.insert(head.size(), "a");

  SyncClient client(server_.url(), std::string(token), {.bodyLimit = limit});
  server_.enqueue(SyncKind::upload, ScriptedResponse::json(at_limit));
  auto accepted = client.sync(base::Context::background(), upload_payload("x"), false);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_TRUE(accepted->Enabled);

  server_.enqueue(SyncKind::upload, ScriptedResponse::json(std::move(over_limit)));
  auto refused = client.sync(base::Context::background(), upload_payload("x"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "server response exceeds 4096 bytes");
}

// At the product's limit: the request of exactly 58 MiB crosses the loopback whole.
TEST_F(SyncClientTest, RequestOverTheLimitIsNeverSent) {
  const std::size_t overhead = protocol::encodeSyncRequest(upload_payload("a")).size() - 1;
  SyncClient client(server_.url(), std::string(token));

  auto at_limit = upload_payload(std::string(protocol::maxBodyBytes - overhead, 'a'));
  ASSERT_EQ(protocol::encodeSyncRequest(at_limit).size(), protocol::maxBodyBytes);
  ASSERT_TRUE(client.sync(base::Context::background(), at_limit, false));
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].body.size(), protocol::maxBodyBytes);

  auto over_limit = upload_payload(std::string(protocol::maxBodyBytes - overhead + 1, 'a'));
  auto refused = client.sync(base::Context::background(), over_limit, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "encoded request exceeds 60817408 bytes");
  EXPECT_EQ(server_.request_count(), 1u);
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
    const auto [url, response] = poll_against(c.reply);
    ASSERT_FALSE(response);
    const std::string& message = response.error().message();
    EXPECT_FALSE(response.error().is_cancellation());
    if (!c.expected.empty()) {
      EXPECT_EQ(message, c.expected);
    } else if (c.transport) {
      EXPECT_TRUE(message.starts_with(transport_prefix(url, false))) << message;
    } else {
      EXPECT_FALSE(message.starts_with("server returned")) << message;
      EXPECT_FALSE(message.starts_with("Post ")) << message;
    }
    EXPECT_EQ(message.find(token), std::string::npos);
  }
}

TEST_F(SyncClientTest, RefusedConnectionIsATransportError) {
  std::string url;
  {
    RawHttpResponder closed_soon("");
    url = closed_soon.url();
  }
  SyncClient client(url, std::string(token));
  auto response = client.sync(base::Context::background(), poll_payload(), true);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with(transport_prefix(url, true)))
      << response.error().message();
  EXPECT_GT(response.error().message().size(), transport_prefix(url, true).size());
}

TEST_F(SyncClientTest, CancellingEndsAWaitingPollAtOnce) {
  SyncClient client(server_.url(), std::string(token));
  base::CancelScope scope(base::Context::background());
  auto poll =
      std::async(std::launch::async, [&] { return client.sync(scope.context(), poll_payload(), true); });
  ASSERT_TRUE(server_.wait_for_request(0));
  const auto cancelled_at = std::chrono::steady_clock::now();
  scope.cancel();
  ASSERT_EQ(poll.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  auto response = poll.get();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_cancellation());
  EXPECT_EQ(response.error().message(), transport_prefix(server_.url(), true) + "context canceled");
  // Woken by the cancellation itself, not by a periodic check.
  EXPECT_LT(took, 1s);
}

TEST_F(SyncClientTest, CancelledContextSendsNothing) {
  SyncClient client(server_.url(), std::string(token));
  base::CancelScope scope(base::Context::background());
  scope.cancel();
  auto response = client.sync(scope.context(), upload_payload("x"), false);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_cancellation());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SyncClientTest, TimeLimitEndsAPollTheServerHolds) {
  SyncClient client(server_.url(), std::string(token), {.timeLimit = 200ms, .caFile = {}});
  auto response = client.sync(base::Context::background(), poll_payload(), true);
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().is_cancellation());
  EXPECT_TRUE(response.error().message().starts_with(transport_prefix(server_.url(), true)))
      << response.error().message();
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos) << response.error().message();
}

TEST_F(SyncClientTest, UploadGoesThroughWhileAPollWaitsAndConnectionsAreReused) {
  SyncClient client(server_.url(), std::string(token));
  auto poll = std::async(std::launch::async,
                         [&] { return client.sync(base::Context::background(), poll_payload(), true); });
  ASSERT_TRUE(server_.wait_for_request(0));
  for (int i = 0; i < 2; ++i) {
    auto upload = client.sync(base::Context::background(), upload_payload("x"), false);
    ASSERT_TRUE(upload) << upload.error().message();
  }
  EXPECT_EQ(poll.wait_for(0s), std::future_status::timeout);
  server_.enqueue(SyncKind::poll, ScriptedResponse::json(R"({"enabled":false})"));
  auto polled = poll.get();
  ASSERT_TRUE(polled) << polled.error().message();
  EXPECT_FALSE(polled->Enabled);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].remote, requests[2].remote);
  EXPECT_NE(requests[0].remote, requests[1].remote);
}

TEST_F(SyncClientTest, TlsServerIsTrustedOnlyWithItsAuthorityAndName) {
  quorel::testing::TempDir dir;
  const auto good = quorel::testing::make_test_certificates(dir.path(), "good");
  const auto other = quorel::testing::make_test_certificates(dir.path(), "other");
  const auto misnamed =
      quorel::testing::make_test_certificates(dir.path(), "misnamed", {"sync.example.test"});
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
    SyncClient client(tls_server.url(), std::string(token),
                      {.timeLimit = syncTimeLimit, .caFile = c.trusted});
    auto response = client.sync(base::Context::background(), upload_payload("x"), false);
    EXPECT_EQ(response.has_value(), c.accepted) << (response ? "" : response.error().message());
    if (c.accepted) {
      ASSERT_EQ(tls_server.request_count(), 1u);
      EXPECT_EQ(tls_server.requests()[0].header("Authorization"), "Bearer secret-token");
    } else {
      EXPECT_TRUE(response.error().message().starts_with(transport_prefix(tls_server.url(), false)))
          << response.error().message();
      EXPECT_EQ(tls_server.request_count(), 0u);
    }
  }
}

TEST_F(SyncClientTest, ProxyFromTheEnvironmentCarriesTheExchange) {
  SyncClient client("http://sync.example.test", std::string(token),
                    {.proxyEnvironment = {{"http_proxy", server_.url()}}});
  auto response = client.sync(base::Context::background(), upload_payload("x"), false);
  ASSERT_TRUE(response) << response.error().message();
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "http://sync.example.test/api/agent/sync?wait=0");
  EXPECT_EQ(request->header("Host"), "sync.example.test");
}

TEST_F(SyncClientTest, TokenThatWouldBreakTheHeaderIsRefusedBeforeSending) {
  SyncClient client(server_.url(), "abc\r\nX-Injected: 1");
  auto response = client.sync(base::Context::background(), upload_payload("x"), false);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            transport_prefix(server_.url(), false) + "invalid header field value for \"Authorization\"");
  EXPECT_EQ(server_.request_count(), 0u);
}

// The fake itself: the agent-loop tests rely on its scripting.
class FakeSyncServerTest : public SyncClientTest {};

TEST_F(FakeSyncServerTest, HeldAnswersWaitForReleaseAndDelayedOnesForTheirTime) {
  SyncClient client(server_.url(), std::string(token));
  ScriptedResponse held = ScriptedResponse::json(R"({"enabled":true})");
  held.hold = true;
  server_.enqueue(SyncKind::upload, held);
  auto upload = std::async(std::launch::async, [&] {
    return client.sync(base::Context::background(), upload_payload("x"), false);
  });
  ASSERT_TRUE(quorel::testing::wait_until([&] { return server_.waiting_count() == 1; }));
  EXPECT_EQ(upload.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(server_.release_held(), 1u);
  EXPECT_TRUE(upload.get());

  ScriptedResponse delayed = ScriptedResponse::json(R"({"enabled":true})");
  delayed.delay = 100ms;
  server_.enqueue(SyncKind::poll, delayed);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.sync(base::Context::background(), poll_payload(), true));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

TEST_F(FakeSyncServerTest, ParkedPollsGetTheNextScriptedOrNewDefaultAnswerOrAreDropped) {
  SyncClient client(server_.url(), std::string(token));
  const auto poll = [&] {
    return std::async(std::launch::async,
                      [&] { return client.sync(base::Context::background(), poll_payload(), true); });
  };
  auto first = poll();
  ASSERT_TRUE(server_.wait_for_request(0));
  server_.enqueue(SyncKind::poll, ScriptedResponse::json(R"({"enabled":false})"));
  ASSERT_TRUE(first.get());

  auto second = poll();
  ASSERT_TRUE(server_.wait_for_request(1));
  server_.set_default(SyncKind::poll, ScriptedResponse::json(R"({"enabled":true})"));
  auto answered = second.get();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->Enabled);

  // On a connection of its own: libcurl sends a request again, once, when a connection it
  // reused dies without an answer.
  server_.set_default(SyncKind::poll, std::nullopt);
  SyncClient fresh(server_.url(), std::string(token));
  auto third = std::async(std::launch::async,
                          [&] { return fresh.sync(base::Context::background(), poll_payload(), true); });
  ASSERT_TRUE(server_.wait_for_request(2));
  ASSERT_TRUE(quorel::testing::wait_until([&] { return server_.waiting_count() == 1; }));
  EXPECT_EQ(server_.drop_waiting(), 1u);
  auto dropped = third.get();
  ASSERT_FALSE(dropped);
  EXPECT_FALSE(dropped.error().is_cancellation());
}

TEST_F(FakeSyncServerTest, OtherPathsAreRecordedAndNotFound) {
  SyncClient client(server_.url() + "/prefix", std::string(token));
  auto response = client.sync(base::Context::background(), poll_payload(), true);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "server returned 404 Not Found: 404 page not found");
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/prefix/api/agent/sync?wait=1");
  EXPECT_FALSE(request->kind);
}

}  // namespace
}  // namespace quorel::agent
