// Certificates for the gRPC tests beside the network tests' CA: a client certificate it signed
// and a CA that signed nothing here; and the stand-in proxy's TLS options.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "net/grpc_proxy_stub.h"
#include "net/net_test_env.h"

namespace tavrilo::net::testing {

// A client certificate from the test CA, and a CA that signed nothing here.
struct ExtraCerts {
  std::string client_cert, client_key, other_ca;
  static const ExtraCerts& get() {
    static const ExtraCerts c = [] {
      const std::string d = TestCa::get().dir;
      const std::string cmd =
          "cd " + d +
          " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout client.key "
          "-out client.csr -subj /CN=tavrilo-test-client 2>/dev/null"
          " && printf 'extendedKeyUsage=clientAuth\\n' > client.cnf"
          " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem "
          "-days 2 -extfile client.cnf 2>/dev/null"
          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key "
          "-out other-ca.pem -days 2 -subj /CN=tavrilo-other-ca 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
      return ExtraCerts{d + "/client.pem", d + "/client.key", d + "/other-ca.pem"};
    }();
    return c;
  }
};

inline ForwardProxyStub::Options tls_stub(ForwardProxyStub::Security s) {
  const TestCa& ca = TestCa::get();
  return {s, read_file(ca.server_cert_file), read_file(ca.server_key_file), read_file(ca.ca_cert_file)};
}

}  // namespace tavrilo::net::testing
