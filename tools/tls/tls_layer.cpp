#include "tls/tls_layer.h"

#include <boost/asio/ssl.hpp>

#include "base/net/http_connection.h"

namespace quorel::base {

using TlsStream = asio::ssl::stream<Tcp::socket>;

template <>
struct StreamStart<TlsStream> {
  static constexpr bool kHandshake = true;
  template <class Handler>
  static void Begin(TlsStream& stream, Handler&& ready) {
    stream.async_handshake(asio::ssl::stream_base::server, std::forward<Handler>(ready));
  }
};

}  // namespace quorel::base

namespace quorel::tools {
namespace {

namespace asio = boost::asio;
using base::TlsStream;

class TlsConnectionLayer final : public base::ConnectionLayer {
 public:
  explicit TlsConnectionLayer(asio::ssl::context context) : context_(std::move(context)) {}

  std::shared_ptr<base::ConnectionBase> Connect(const std::shared_ptr<base::ServerCore>& core,
                                                base::Tcp::socket socket) const override {
    return std::make_shared<base::Connection<TlsStream>>(core, TlsStream(std::move(socket), context_));
  }

 private:
  // OpenSSL's context is safe to share between threads once loaded; a stream only takes from it.
  mutable asio::ssl::context context_;
};

}  // namespace

base::Result<std::shared_ptr<const base::ConnectionLayer>> TlsLayer(const std::string& cert_file,
                                                                    const std::string& key_file) {
  asio::ssl::context context(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1,
                      ec);
  if (!ec) context.use_certificate_chain_file(cert_file, ec);
  if (!ec) context.use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return base::Fail("load TLS certificate: " + ec.message());
  return std::make_shared<const TlsConnectionLayer>(std::move(context));
}

}  // namespace quorel::tools
