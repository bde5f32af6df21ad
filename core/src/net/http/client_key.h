// What tells two HTTP clients apart: proxy, trust roots and connection reuse.
// Clients are cached under a seeded hash of the key; equal keys share one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/network_types.h"

namespace tavrilo::net {

struct ClientKey {
  std::optional<ProxyConfig> proxy;
  std::optional<std::string> ca_cert;
  std::optional<std::string> ssl_cert_file;
  std::optional<std::string> ssl_cert_dir;
  bool no_reuse = false;
  friend bool operator==(const ClientKey&, const ClientKey&) = default;
};

// The key of the client a request uses; reads SSL_CERT_FILE and SSL_CERT_DIR.
ClientKey client_key_for(const RequestArgs& request);

uint64_t hash_key(const ClientKey& k, uint64_t seed);

}  // namespace tavrilo::net
