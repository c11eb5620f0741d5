#include "base/net/http_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/net/http_server.h"
#include "fakes/raw_http_responder.h"
#include "support/test_support.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

// A loopback server that answers every request with the header names it received, the client's
// port and the body "0123456789", holds the request when its path is /hold, and closes the
// connection unanswered the first time the path is /vanish-once.
class EchoServer {
 public:
  EchoServer() {
    auto started = HttpServer::Start(
        {.body_limit = std::size_t{8} << 20}, [this](ServerRequest request, Responder responder) {
          const std::string port = request.remote.substr(request.remote.rfind(':') + 1);
          if (request.target == "/hold") {
            std::lock_guard lock(mutex_);
            held_.emplace_back(std::move(responder), port);
            return;
          }
          if (request.target == "/vanish-once" && !vanished_.exchange(true)) return;
          ServerResponse response;
          std::string names;
          for (const auto& [name, value] : request.headers) names += name + ";";
          response.headers = {{"X-Request-Headers", names},
                              {"X-Body-Size", std::to_string(request.body.size())},
                              {"X-Client-Port", port}};
          response.body = "0123456789";
          responder.Send(std::move(response));
        });
    if (!started) throw std::runtime_error(started.error().Message());
    server_ = std::move(*started);
  }

  [[nodiscard]] std::string Url(std::string_view path = "/") const {
    return fmt::format("http://127.0.0.1:{}{}", server_->Port(), path);
  }

  [[nodiscard]] std::size_t Held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

  // Answers every held request.
  void Release() {
    std::vector<std::pair<Responder, std::string>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& [responder, port] : held) responder.Send({.headers = {{"X-Client-Port", port}}});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Responder, std::string>> held_;  // with the client's port
  std::atomic<bool> vanished_{false};
  std::unique_ptr<HttpServer> server_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  EchoServer server_;
  HttpClient client_;
};

TEST_F(HttpClientTest, BodyIsKeptUpToTheLimitForItsStatus) {
  struct Case {
    std::size_t limit;
    std::string body;
    bool over;
  };
  for (const Case& c : {Case{4, "0123", true}, Case{10, "0123456789", false}, Case{0, "", true}}) {
    SCOPED_TRACE(c.limit);
    auto response = client_.Send(Context::Background(), {.url = server_.Url(), .body_limit = [&](int status) {
                                                           EXPECT_EQ(status, 200);
                                                           return c.limit;
                                                         }});
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->body_over_limit, c.over);
    EXPECT_FALSE(response->body_error);
  }
}

TEST_F(HttpClientTest, SendsOnlyTheCallersHeadersBesidesHostAndLength) {
  const std::string big(2 << 20, 'x');
  auto response = client_.Send(Context::Background(), {.method = "POST", .url = server_.Url(), .body = big});
  ASSERT_TRUE(response) << response.error().Message();
  // No "Expect: 100-continue" for a large body, no "Accept: */*".
  EXPECT_EQ(FindHeader(response->headers, "X-Request-Headers"), "Host;Content-Length;");
  EXPECT_EQ(FindHeader(response->headers, "X-Body-Size"), std::to_string(big.size()));

  auto with_accept = client_.Send(
      Context::Background(), {.url = server_.Url(), .headers = {{"Accept", "text/plain"}, {"X-Empty", ""}}});
  ASSERT_TRUE(with_accept) << with_accept.error().Message();
  EXPECT_EQ(FindHeader(with_accept->headers, "X-Request-Headers"), "Host;Accept;X-Empty;");
}

TEST_F(HttpClientTest, HeadAnswerHasNoBody) {
  auto response = client_.Send(Context::Background(), {.method = "HEAD", .url = server_.Url()});
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status_text, "200 OK");
  EXPECT_EQ(FindHeader(response->headers, "Content-Length"), "10");
  EXPECT_EQ(response->body, "");
}

TEST_F(HttpClientTest, ConnectionHookSeesBothEndsAndCanStopTheExchangeUnsent) {
  std::vector<std::pair<TcpEndpoint, TcpEndpoint>> seen;
  const auto hook = [&seen](bool go) {
    return [&seen, go](const TcpEndpoint& local, const TcpEndpoint& remote) {
      seen.emplace_back(local, remote);
      return go;
    };
  };
  const auto refused =
      client_.Send(Context::Background(), {.url = server_.Url(), .before_send = hook(false)});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("Get \"" + server_.Url() + "\": "))
      << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("aborted"), std::string::npos) << refused.error().Message();
  // A kept-alive connection is checked again when it is reused.
  for (int i = 0; i < 2; ++i) {
    const auto answered =
        client_.Send(Context::Background(), {.url = server_.Url(), .before_send = hook(true)});
    ASSERT_TRUE(answered) << answered.error().Message();
    EXPECT_EQ(answered->body, "0123456789");
  }
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [local, remote] : seen) {
    EXPECT_EQ(local.address, "127.0.0.1");
    EXPECT_NE(local.port, 0);
    EXPECT_EQ(fmt::format("http://{}:{}/", remote.address, remote.port), server_.Url());
  }
  EXPECT_EQ(seen[1].first.port, seen[2].first.port) << "the second exchange reused the connection";
}

TEST_F(HttpClientTest, RequestsThatCannotBeSentAreRefusedWithReadableErrors) {
  struct Case {
    ClientRequest request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.url = "::not a url"}, R"(parse "::not a url": )"},
      {{.url = "ftp://h/file"}, R"(Get "ftp://h/file": unsupported protocol scheme "ftp")"},
      {{.url = "file:///etc/passwd"}, R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
      {{.url = "http:///path"}, R"(Get "http:///path": no host in request URL)"},
      {{.url = server_.Url(), .headers = {{"Bad Name", "v"}}},
       fmt::format(R"(Get "{}": invalid header field name "Bad Name")", server_.Url())},
      {{.method = "POST", .url = server_.Url(), .headers = {{"X-Token", "a\nb"}}},
       fmt::format(R"(Post "{}": invalid header field value for "X-Token")", server_.Url())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.url);
    auto response = client_.Send(Context::Background(), c.request);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().Message().starts_with(c.expected)) << response.error().Message();
  }
}

TEST_F(HttpClientTest, UserInformationInTheUrlIsHiddenInErrors) {
  const struct {
    std::string url;
    std::string prefix;
  } cases[] = {
      {"http://user:hunter2@127.0.0.1:1/", R"(Get "http://***@127.0.0.1:1/": )"},
      {"http://hunter2@127.0.0.1:1/", R"(Get "http://***@127.0.0.1:1/": )"},
      // Refused before anything is sent, by the URL parser and by the scheme check.
      {"http://user:hunter2 @127.0.0.1/", R"(parse "http://***@127.0.0.1/": )"},
      {"ftp://user:hunter2@127.0.0.1/", R"(Get "ftp://***@127.0.0.1/": unsupported protocol scheme)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = client_.Send(Context::Background(), {.url = c.url});
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().Message().starts_with(c.prefix)) << response.error().Message();
    EXPECT_EQ(response.error().Message().find("hunter2"), std::string::npos);
  }
}

TEST_F(HttpClientTest, TimeLimitCoversTheWaitForTheAnswer) {
  HttpClient impatient({.time_limit = 100ms});
  auto response = impatient.Send(Context::Background(), {.url = server_.Url("/hold")});
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().IsCancellation());
  EXPECT_NE(response.error().Message().find("timed out"), std::string::npos) << response.error().Message();
}

TEST_F(HttpClientTest, AnswerThatDoesNotBeginWithinTheSilenceLimitFails) {
  const auto sent = std::chrono::steady_clock::now();
  auto silent = client_.Send(
      Context::Background(),
      {.method = "POST", .url = server_.Url("/hold"), .body = "upload", .response_silence_limit = 200ms});
  ASSERT_FALSE(silent);
  EXPECT_FALSE(silent.error().IsCancellation());
  EXPECT_EQ(silent.error().Message(),
            fmt::format(R"(Post "{}": no response 200ms after the request was sent)", server_.Url("/hold")));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);

  auto answered = client_.Send(
      Context::Background(),
      {.method = "POST", .url = server_.Url(), .body = "upload", .response_silence_limit = 200ms});
  ASSERT_TRUE(answered) << answered.error().Message();
}

// The client port of one exchange through `client`, or "failed".
std::string PortOf(const HttpClient& client, EchoServer& server, const std::string& path = "/") {
  auto response = client.Send(Context::Background(), {.url = server.Url(path)});
  return response ? std::string(FindHeader(response->headers, "X-Client-Port").value_or("")) : "failed";
}

// Leaves two idle connections in `client`'s pool, and returns their ports: a held exchange
// keeps the first busy while the second opens.
std::set<std::string> TwoIdleConnections(const HttpClient& client, EchoServer& server) {
  std::string held_port;
  JoiningThread held([&] { held_port = PortOf(client, server, "/hold"); });
  const bool holding = testing::WaitUntil([&] { return server.Held() == 1; });
  const std::string other_port = holding ? PortOf(client, server) : "";
  server.Release();
  held.Join();
  if (!holding) return {};
  return {held_port, other_port};
}

// After a time-out the connections kept for reuse are closed: after a network change they are
// as dead as the one that failed, and a retry on one of them would wait out its limit again.
TEST_F(HttpClientTest, FailureClosesEveryIdleConnection) {
  const HttpClient client({.time_limit = 500ms});
  const std::set<std::string> idle = TwoIdleConnections(client, server_);
  ASSERT_EQ(idle.size(), 2U);
  ASSERT_TRUE(idle.contains(PortOf(client, server_))) << "an idle connection is reused";

  EXPECT_EQ(PortOf(client, server_, "/hold"), "failed");
  EXPECT_FALSE(idle.contains(PortOf(client, server_))) << "an idle connection outlived the failure";
}

// libcurl sends a request again by itself when a reused connection ends before any answer. That
// is a failure all the same: the retry must not go out on another connection kept from before,
// which a network change would have left as dead as the first.
TEST_F(HttpClientTest, ConnectionThatDiesUnderARequestTakesTheIdleOnesWithIt) {
  const std::set<std::string> idle = TwoIdleConnections(client_, server_);
  ASSERT_EQ(idle.size(), 2U);

  // The request goes out on one of them, which the server closes; libcurl sends it again.
  const std::string retried_on = PortOf(client_, server_, "/vanish-once");
  ASSERT_NE(retried_on, "failed");
  EXPECT_FALSE(idle.contains(retried_on)) << "the retry went out on a connection kept from before";
  EXPECT_EQ(PortOf(client_, server_), retried_on) << "only the retry's own connection is left to reuse";
}

TEST_F(HttpClientTest, ManyThreadsShareOneClient) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> succeeded = 0;
  {
    std::vector<JoiningThread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          auto response = client_.Send(Context::Background(), {.url = server_.Url()});
          if (response && response->body == "0123456789") ++succeeded;
        }
      });
    }
  }
  EXPECT_EQ(succeeded.load(), kThreads * kRounds);
}

TEST_F(HttpClientTest, ProxyIsChosenFromTheGivenVariablesByScheme) {
  const std::string proxy_mark = "<proxy>";  // stands for the proxy's URL
  struct Case {
    std::string name;
    bool https;
    std::vector<std::pair<std::string, std::string>> variables;
    bool proxied;
  };
  const Case cases[] = {
      {"no variables", false, {}, false},
      {"http_proxy", false, {{"http_proxy", proxy_mark}}, true},
      {"HTTP_PROXY is ignored", false, {{"HTTP_PROXY", proxy_mark}}, false},
      {"https_proxy is not for http", false, {{"https_proxy", proxy_mark}}, false},
      {"all_proxy", false, {{"all_proxy", proxy_mark}}, true},
      {"ALL_PROXY", false, {{"ALL_PROXY", proxy_mark}}, true},
      {"empty counts as unset", false, {{"http_proxy", ""}, {"all_proxy", proxy_mark}}, true},
      {"no_proxy names the host", false, {{"http_proxy", proxy_mark}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY names the host", false, {{"http_proxy", proxy_mark}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no_proxy names another host", false, {{"http_proxy", proxy_mark}, {"no_proxy", "other.test"}}, true},
      {"https_proxy", true, {{"https_proxy", proxy_mark}}, true},
      {"HTTPS_PROXY", true, {{"HTTPS_PROXY", proxy_mark}}, true},
      {"http_proxy is not for https", true, {{"http_proxy", proxy_mark}}, false},
      {"all_proxy for https", true, {{"all_proxy", proxy_mark}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawHttpResponder proxy("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    Environment variables;
    for (const auto& [name, value] : c.variables)
      variables.Set(name, value == proxy_mark ? proxy.Url() : value);
    const HttpClient client({.proxy_environment = variables});
    std::string url = server_.Url("/p");
    // The server speaks plain http, so an https exchange fails either way; only the proxy's
    // count tells whether it was tried.
    if (c.https) url.replace(0, 4, "https");
    const auto response = client.Send(Context::Background(), {.url = url});
    EXPECT_EQ(proxy.Answered(), c.proxied ? 1U : 0U);
    if (!c.https) {
      ASSERT_TRUE(response) << response.error().Message();
      EXPECT_EQ(response->status, c.proxied ? 502 : 200);
    }
  }
}

}  // namespace
}  // namespace quorel::base
