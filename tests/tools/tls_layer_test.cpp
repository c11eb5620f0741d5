#include "tls/tls_layer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/net/http_client.h"
#include "base/net/http_server.h"
#include "fakes/test_tls.h"
#include "support/raw_connection.h"
#include "support/test_support.h"

namespace quorel::tools {
namespace {

using namespace std::chrono_literals;

class TlsLayerTest : public ::testing::Test {
 protected:
  std::unique_ptr<base::HttpServer> StartServer(base::Duration header_timeout = std::chrono::seconds(10)) {
    auto layer = TlsLayer(certificates_.cert_file, certificates_.key_file);
    if (!layer) {
      ADD_FAILURE() << layer.error().Message();
      return nullptr;
    }
    auto server = base::HttpServer::Start({.header_timeout = header_timeout, .layer = *layer},
                                          [](base::ServerRequest, base::Responder responder) {
                                            base::ServerResponse response;
                                            response.body = "secure";
                                            responder.Send(std::move(response));
                                          });
    if (!server) ADD_FAILURE() << server.error().Message();
    return server ? std::move(*server) : nullptr;
  }

  quorel::testing::TempDir dir_;
  const quorel::testing::TestCertificates certificates_ =
      quorel::testing::MakeTestCertificates(dir_.Path(), "server");
};

TEST_F(TlsLayerTest, ServesHttpsWithTheGivenCertificate) {
  const auto server = StartServer();
  ASSERT_TRUE(server);
  base::HttpClient client({.time_limit = 30s, .ca_file = certificates_.ca_file});
  base::ClientRequest request;
  request.url = fmt::format("https://127.0.0.1:{}/", server->Port());
  const auto response = client.Send(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->body, "secure");
}

// The handshake counts against the header time-out: a client that never starts one is let go.
TEST_F(TlsLayerTest, AClientThatNeverShakesHandsIsClosedAtTheHeaderTimeout) {
  const auto server = StartServer(200ms);
  ASSERT_TRUE(server);
  quorel::testing::RawConnection silent(server->Port());
  ASSERT_TRUE(silent.Connected());
  EXPECT_TRUE(silent.ClosedWithin(10s));
}

TEST_F(TlsLayerTest, UnreadableFilesAreAnError) {
  const auto layer = TlsLayer(dir_.File("missing-cert.pem"), certificates_.key_file);
  ASSERT_FALSE(layer);
  EXPECT_TRUE(layer.error().Message().starts_with("load TLS certificate: ")) << layer.error().Message();
  EXPECT_FALSE(TlsLayer(certificates_.cert_file, dir_.File("missing-key.pem")));
}

}  // namespace
}  // namespace quorel::tools
