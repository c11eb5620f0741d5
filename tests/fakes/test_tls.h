// Test certificates made at run time with OpenSSL: a certificate authority of its own and a
// server certificate it signed, written as PEM files. Nothing is committed or installed; the
// system's trust store never learns of them.
#pragma once

#include <string>
#include <vector>

namespace quorel::testing {

struct TestCertificates {
  std::string ca_file;    // the authority's certificate
  std::string cert_file;  // the server certificate
  std::string key_file;   // the server's private key
};

// Writes <dir>/<label>-ca.pem, <label>-server.pem and <label>-server.key. `names` become the
// server certificate's alternative names: IP addresses as such, anything else as DNS names.
// Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] TestCertificates MakeTestCertificates(const std::string& dir, const std::string& label,
                                                    const std::vector<std::string>& names = {"127.0.0.1",
                                                                                             "localhost"});

}  // namespace quorel::testing
