#include "base/net/http_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "base/core/joining_thread.h"
#include "base/net/http_client.h"
#include "support/process_stats.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace quorel::base {
namespace {

using namespace std::chrono_literals;
using quorel::testing::RawConnection;
using quorel::testing::ThreadCount;
using quorel::testing::WaitUntil;

// Requests whose answers the test gives later.
struct HeldRequests {
  void Hold(ServerRequest request, Responder responder) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
    responders.push_back(std::move(responder));
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return responders.size();
  }
  bool WaitFor(std::size_t n) {
    return WaitUntil([&] { return Count() >= n; });
  }
  Responder Take(std::size_t index) {
    std::lock_guard lock(mutex);
    return std::move(responders.at(index));
  }
  Context ContextOf(std::size_t index) {
    std::lock_guard lock(mutex);
    return requests.at(index).context;
  }

  std::mutex mutex;
  std::vector<ServerRequest> requests;
  std::vector<Responder> responders;
};

ServerResponse Text(int status, std::string body) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain"}};
  response.body = std::move(body);
  return response;
}

// Options with the defaults, changed by `change`.
template <class Change>
HttpServerOptions Options(Change change) {
  HttpServerOptions options;
  change(options);
  return options;
}

ClientRequest Request(std::string method, std::string url, std::string_view body = {},
                      HeaderList headers = {}) {
  ClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = body;
  request.headers = std::move(headers);
  return request;
}

std::unique_ptr<HttpServer> Start(HttpServerOptions options, RequestHandler handler) {
  auto server = HttpServer::Start(std::move(options), std::move(handler));
  if (!server) ADD_FAILURE() << server.error().Message();
  return server ? std::move(*server) : nullptr;
}

std::string Url(const HttpServer& server, std::string_view path = "/") {
  return fmt::format("http://127.0.0.1:{}{}", server.Port(), path);
}

TEST(HttpServerTest, PassesRequestToHandlerAndWritesItsAnswer) {
  auto server = Start({}, [](ServerRequest request, Responder responder) {
    ServerResponse response = Text(201, request.method + " " + request.target + " " + request.body + " " +
                                            std::string(request.Header("x-test").value_or("-")));
    response.headers.emplace_back("X-Remote", request.remote);
    responder.Send(std::move(response));
  });
  ASSERT_TRUE(server);
  HttpClient client;
  auto response = client.Send(Context::Background(),
                              Request("POST", Url(*server, "/a/b?c=d"), "hello", {{"X-Test", "yes"}}));
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->status_text, "201 Created");
  EXPECT_EQ(response->body, "POST /a/b?c=d hello yes");
  EXPECT_EQ(FindHeader(response->headers, "Content-Length"), "23");
  EXPECT_EQ(FindHeader(response->headers, "Content-Type"), "text/plain");
  EXPECT_TRUE(FindHeader(response->headers, "Date").has_value());
  EXPECT_TRUE(FindHeader(response->headers, "X-Remote").value_or("").starts_with("127.0.0.1:"));
}

TEST(HttpServerTest, StatusLineUsesGivenOrStandardReason) {
  struct Case {
    int status;
    std::string reason;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {418, "", "418 I'm a teapot"},
      {299, "", "299 status code 299"},
      {401, "Nope", "401 Nope"},
      {400, "bad\r\nX-Injected: 1", "400 bad  X-Injected: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto server = Start({}, [&](ServerRequest, Responder responder) {
      ServerResponse response = Text(c.status, "x");
      response.reason = c.reason;
      responder.Send(std::move(response));
    });
    ASSERT_TRUE(server);
    RawConnection raw(server->Port());
    raw.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string answer = raw.ReadUntil("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.expected + "\r\n")) << answer;
    EXPECT_EQ(answer.find("\nX-Injected"), std::string::npos);
  }
}

TEST(HttpServerTest, KeptAliveConnectionServesTheNextRequest) {
  std::mutex mutex;
  std::vector<std::string> remotes;
  auto server = Start({}, [&](ServerRequest request, Responder responder) {
    {
      std::lock_guard lock(mutex);
      remotes.push_back(request.remote);
    }
    responder.Send(Text(200, "ok"));
  });
  ASSERT_TRUE(server);
  HttpClient client;
  for (int i = 0; i < 3; ++i) {
    auto response = client.Send(Context::Background(), Request("GET", Url(*server)));
    ASSERT_TRUE(response) << response.error().Message();
  }
  ASSERT_EQ(remotes.size(), 3u);
  EXPECT_EQ(remotes[0], remotes[1]);
  EXPECT_EQ(remotes[1], remotes[2]);
}

TEST(HttpServerTest, AnswersGivenLaterNeedNoThreadPerWaitingRequest) {
  HeldRequests held;
  auto server = Start({}, [&](ServerRequest request, Responder responder) {
    held.Hold(std::move(request), std::move(responder));
  });
  ASSERT_TRUE(server);
  const int threads_before = ThreadCount();
  constexpr std::size_t kWaiting = 1000;
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (std::size_t i = 0; i < kWaiting; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server->Port()));
    ASSERT_TRUE(clients.back()->Connected());
    clients.back()->Send(fmt::format("GET /{} HTTP/1.1\r\nHost: h\r\n\r\n", i));
  }
  ASSERT_TRUE(held.WaitFor(kWaiting));
  EXPECT_EQ(ThreadCount(), threads_before);

  JoiningThread answering([&] {
    for (std::size_t i = 0; i < kWaiting; ++i) held.Take(i).Send(Text(200, held.requests[i].target + "!"));
  });
  for (std::size_t i = 0; i < kWaiting; ++i) {
    const std::string body = fmt::format("/{}!", i);
    EXPECT_NE(clients[i]->ReadUntil(body).find(body), std::string::npos);
  }
}

TEST(HttpServerTest, OversizedBodyReachesHandlerMarkedAndItsAnswerArrives) {
  struct Case {
    std::string name;
    std::string request;
    bool too_large;
  };
  const std::string headers = "POST /save HTTP/1.1\r\nHost: h\r\n";
  const std::vector<Case> cases = {
      {"at the limit", headers + "Content-Length: 16\r\n\r\n0123456789abcdef", false},
      {"one byte over", headers + "Content-Length: 17\r\n\r\n0123456789abcdefg", true},
      {"chunked over", headers + "Transfer-Encoding: chunked\r\n\r\n11\r\n0123456789abcdefg\r\n0\r\n\r\n",
       true},
      {"chunked within", headers + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server =
        Start(Options([](auto& o) { o.body_limit = 16; }), [](ServerRequest request, Responder responder) {
          if (request.body_too_large) {
            EXPECT_TRUE(request.body.empty());
            return responder.Send(HttpError("invalid form", 400));
          }
          responder.Send(Text(200, "got " + request.body));
        });
    ASSERT_TRUE(server);
    RawConnection raw(server->Port());
    raw.Send(c.request);
    const std::string answer = raw.ReadUntil(c.too_large ? "invalid form\n" : "got ");
    if (c.too_large) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
      EXPECT_TRUE(raw.ClosedWithin(10s));
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    }
  }
}

TEST(HttpServerTest, OversizedUploadFromAClientGetsTheHandlersAnswer) {
  auto server =
      Start(Options([](auto& o) { o.body_limit = 1024; }), [](ServerRequest request, Responder responder) {
        responder.Send(request.body_too_large ? HttpError("invalid form", 400) : Text(200, "ok"));
      });
  ASSERT_TRUE(server);
  const std::string big(1 << 20, 'x');
  HttpClient client;
  auto response = client.Send(Context::Background(), Request("POST", Url(*server), big));
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->body, "invalid form\n");
}

TEST(HttpServerTest, MalformedRequestsAreRefusedAndClosed) {
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bad request line", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"headers too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(2048, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Start(Options([](auto& o) { o.header_limit = 1024; }),
                        [](ServerRequest, Responder responder) { responder.Send(Text(200, "ok")); });
    ASSERT_TRUE(server);
    RawConnection raw(server->Port());
    raw.Send(c.request);
    ASSERT_TRUE(raw.ClosedWithin(10s));
    const std::string answer = raw.ReadUntil("");
    EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
  }
}

TEST(HttpServerTest, HeaderTimeoutClosesASlowClient) {
  auto server = Start(Options([](auto& o) { o.header_timeout = 100ms; }),
                      [](ServerRequest, Responder responder) { responder.Send(Text(200, "ok")); });
  ASSERT_TRUE(server);
  RawConnection silent(server->Port());
  RawConnection slow(server->Port());
  slow.Send("GET / HTTP/1.1\r\nHost: h\r\n");
  EXPECT_TRUE(silent.ClosedWithin(10s));
  EXPECT_TRUE(slow.ClosedWithin(10s));
  EXPECT_EQ(slow.ReadUntil(""), "");
}

TEST(HttpServerTest, HeaderCheckAnswersBeforeTheBodyIsRead) {
  std::atomic<int> handled = 0;
  std::atomic<int> checked = 0;
  auto server = Start(Options([&](auto& o) {
                        o.body_limit = std::size_t{64} << 20;
                        o.header_check = [&](const ServerRequest& head) -> std::optional<ServerResponse> {
                          ++checked;
                          EXPECT_TRUE(head.body.empty());
                          if (head.Header("Authorization") == "yes") return std::nullopt;
                          return HttpError("who are you", 401);
                        };
                      }),
                      [&](ServerRequest request, Responder responder) {
                        ++handled;
                        responder.Send(Text(200, "got " + request.body));
                      });
  ASSERT_TRUE(server);
  // Only the headers of a large body, asking to go on: the refusal comes without 100 Continue.
  RawConnection refused(server->Port());
  refused.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 60000000\r\nExpect: 100-continue\r\n\r\n");
  const std::string answer = refused.ReadUntil("who are you\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(refused.ClosedWithin(10s));

  RawConnection allowed(server->Port());
  allowed.Send("POST / HTTP/1.1\r\nHost: h\r\nAuthorization: yes\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_NE(allowed.ReadUntil("got hello").find("got hello"), std::string::npos);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(checked, 2);
}

TEST(HttpServerTest, BodyThatFallsBehindClosesTheConnectionUnanswered) {
  struct Case {
    std::string name;
    Duration body_timeout;
    std::size_t body_min_rate;
  };
  const Case cases[] = {
      {"body time-out", 200ms, 0},
      {"minimum rate after the header time-out", Duration::zero(), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> handled = 0;
    auto server = Start(Options([&](auto& o) {
                          o.header_timeout = 100ms;
                          o.body_timeout = c.body_timeout;
                          o.body_min_rate = c.body_min_rate;
                        }),
                        [&](ServerRequest, Responder responder) {
                          ++handled;
                          responder.Send(Text(200, "ok"));
                        });
    ASSERT_TRUE(server);
    RawConnection slow(server->Port());
    slow.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nx");
    const auto start = Clock::now();
    EXPECT_TRUE(slow.ClosedWithin(10s));
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(slow.ReadUntil(""), "");
    EXPECT_EQ(handled, 0);
  }
}

TEST(HttpServerTest, BodyWithinItsLimitsIsServedAndItsAnswerMayTakeLonger) {
  HeldRequests held;
  auto server = Start(Options([](auto& o) {
                        o.header_timeout = 100ms;
                        o.body_timeout = 100ms;
                        o.body_min_rate = 1000;
                      }),
                      [&](ServerRequest request, Responder responder) {
                        held.Hold(std::move(request), std::move(responder));
                      });
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_TRUE(held.WaitFor(1));
  // Several body time-outs pass while the handler holds the answer.
  EXPECT_FALSE(raw.ClosedWithin(500ms));
  held.Take(0).Send(Text(200, "late"));
  EXPECT_NE(raw.ReadUntil("late").find("late"), std::string::npos);
}

TEST(HttpServerTest, BodiesInFlightShareOneBudget) {
  HeldRequests held;
  std::atomic<int> heads = 0;
  auto server = Start(Options([&](auto& o) {
                        o.bodies_in_flight_limit = 100;
                        o.header_check = [&](const ServerRequest&) -> std::optional<ServerResponse> {
                          ++heads;
                          return std::nullopt;
                        };
                      }),
                      [&](ServerRequest request, Responder responder) {
                        if (request.target == "/hold")
                          return held.Hold(std::move(request), std::move(responder));
                        responder.Send(Text(200, "got " + request.body));
                      });
  ASSERT_TRUE(server);
  const auto post = [](std::string_view target, std::size_t length) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n", target, length);
  };
  // 80 bytes announced and only partly sent: they count until the handler is done with them.
  RawConnection first(server->Port());
  first.Send(post("/hold", 80) + "partly");
  ASSERT_TRUE(WaitUntil([&] { return heads == 1; }));
  RawConnection second(server->Port());
  second.Send(post("/", 30));
  const std::string refusal = second.ReadUntil("\r\n\r\n");
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refusal;
  EXPECT_TRUE(second.ClosedWithin(10s));
  RawConnection small(server->Port());
  small.Send(post("/", 20) + std::string(20, 's'));
  EXPECT_NE(small.ReadUntil("got ssss").find("got " + std::string(20, 's')), std::string::npos);

  first.Send(std::string(74, 'f'));
  ASSERT_TRUE(held.WaitFor(1));
  held.Take(0).Send(Text(200, "done"));
  EXPECT_NE(first.ReadUntil("done").find("done"), std::string::npos);
  // Once the held request's handler has returned, a large body fits again.
  EXPECT_TRUE(WaitUntil([&] {
    RawConnection again(server->Port());
    again.Send(post("/", 90) + std::string(90, 'a'));
    return again.ReadUntil("got aaa").find("got aaa") != std::string::npos;
  }));
}

TEST(HttpServerTest, AnswerMayTakeLongerThanTheHeaderTimeout) {
  HeldRequests held;
  auto server = Start(Options([](auto& o) {
                        o.header_timeout = 100ms;
                        o.idle_timeout = 100ms;
                      }),
                      [&](ServerRequest request, Responder responder) {
                        held.Hold(std::move(request), std::move(responder));
                      });
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(held.WaitFor(1));
  // Several header and idle time-outs pass while the handler holds the answer.
  EXPECT_FALSE(raw.ClosedWithin(500ms));
  held.Take(0).Send(Text(200, "late"));
  EXPECT_NE(raw.ReadUntil("late").find("late"), std::string::npos);
}

TEST(HttpServerTest, IdleKeptAliveConnectionIsClosedAfterIdleTimeout) {
  auto server = Start(Options([](auto& o) { o.idle_timeout = 100ms; }),
                      [](ServerRequest, Responder responder) { responder.Send(Text(200, "ok")); });
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(raw.ReadUntil("ok").find("\r\n\r\nok"), std::string::npos);
  EXPECT_TRUE(raw.ClosedWithin(10s));
}

TEST(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  auto server = Start({}, [](ServerRequest request, Responder responder) {
    responder.Send(Text(200, "[" + request.target + "]"));
  });
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string answer = raw.ReadUntil("[/b]");
  const auto first = answer.find("[/a]");
  const auto second = answer.find("[/b]");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  EXPECT_LT(first, second);
}

TEST(HttpServerTest, HeadAnswerAnnouncesLengthWithoutBody) {
  auto server = Start({}, [](ServerRequest request, Responder responder) {
    responder.Send(Text(200, request.method == "HEAD" ? "hello" : "second"));
  });
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("HEAD / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string answer = raw.ReadUntil("second");
  EXPECT_NE(answer.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("hello"), std::string::npos) << answer;
  EXPECT_NE(answer.find("second"), std::string::npos) << answer;
}

TEST(HttpServerTest, ExpectContinueGetsInterimAnswerBeforeTheBody) {
  auto server = Start({}, [](ServerRequest request, Responder responder) {
    responder.Send(Text(200, "got " + request.body));
  });
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(raw.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  raw.Send("hello");
  EXPECT_NE(raw.ReadUntil("got hello").find("got hello"), std::string::npos);
}

TEST(HttpServerTest, RequestContextEndsWhenThePeerGoesAway) {
  HeldRequests held;
  auto server = Start({}, [&](ServerRequest request, Responder responder) {
    held.Hold(std::move(request), std::move(responder));
  });
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(held.WaitFor(1));
  const Context context = held.ContextOf(0);
  EXPECT_FALSE(context.Done());
  raw.Close();
  EXPECT_TRUE(context.WaitFor(10s));
  held.Take(0).Send(Text(200, "nobody listens"));
}

TEST(HttpServerTest, DroppedResponderClosesTheConnectionUnanswered) {
  auto server = Start({}, [](ServerRequest, Responder) {});
  ASSERT_TRUE(server);
  RawConnection raw(server->Port());
  raw.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(raw.ClosedWithin(10s));
  EXPECT_EQ(raw.ReadUntil(""), "");
}

TEST(HttpServerTest, ShutdownFinishesRequestsInProgressAndClosesIdleConnections) {
  HeldRequests held;
  auto server = Start({}, [&](ServerRequest request, Responder responder) {
    held.Hold(std::move(request), std::move(responder));
  });
  ASSERT_TRUE(server);
  RawConnection busy(server->Port());
  busy.Send("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(held.WaitFor(1));
  RawConnection idle(server->Port());

  auto finished = std::async(std::launch::async, [&] { return server->Shutdown(Clock::now() + 60s); });
  EXPECT_TRUE(idle.ClosedWithin(10s));
  EXPECT_FALSE(busy.ClosedWithin(100ms));
  held.Take(0).Send(Text(200, "done"));
  const std::string answer = busy.ReadUntil("done");
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(busy.ClosedWithin(10s));
  EXPECT_TRUE(finished.get());
  EXPECT_FALSE(RawConnection(server->Port()).Connected());
}

TEST(HttpServerTest, ShutdownCutsWhatIsStillOpenAtTheDeadline) {
  HeldRequests held;
  auto server = Start({}, [&](ServerRequest request, Responder responder) {
    held.Hold(std::move(request), std::move(responder));
  });
  ASSERT_TRUE(server);
  RawConnection busy(server->Port());
  busy.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(held.WaitFor(1));
  EXPECT_FALSE(server->Shutdown(Clock::now() + 50ms));
  EXPECT_TRUE(held.ContextOf(0).Done());
  EXPECT_TRUE(busy.ClosedWithin(10s));
  held.Take(0).Send(Text(200, "too late"));
  EXPECT_TRUE(server->Shutdown(Clock::now()));
}

TEST(HttpServerTest, StartReportsABusyPort) {
  auto first = Start({}, [](ServerRequest, Responder) {});
  ASSERT_TRUE(first);
  auto second =
      HttpServer::Start(Options([&](auto& o) { o.port = first->Port(); }), [](ServerRequest, Responder) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(),
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", first->Port()));
}

TEST(HttpServerTest, HttpErrorAndSetHeader) {
  ServerResponse response = HttpError("404 page not found", 404);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "404 page not found\n");
  EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", "text/plain; charset=utf-8"},
                                          {"X-Content-Type-Options", "nosniff"}}));
  response.SetHeader("content-type", "text/html");
  response.SetHeader("Cache-Control", "no-store");
  EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", "text/html"},
                                          {"X-Content-Type-Options", "nosniff"},
                                          {"Cache-Control", "no-store"}}));
}

}  // namespace
}  // namespace quorel::base
