/*
 * Turns a request into the key that selects its HTTP client and folds that key into a seeded
 * 64-bit hash. The environment is read on each call, so a changed certificate variable yields a
 * different key.
 */
#include "net/http/client_key.h"

#include <cstdlib>
#include <functional>

#include "net/http/url.h"

namespace tavrilo::net {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// The presence flag goes in first, so an absent text and an empty one feed different input to the
// hash.
uint64_t mix_text(uint64_t h, const std::optional<std::string>& s) {
  h = mix(h, s.has_value());
  return s ? mix(h, std::hash<std::string>{}(*s)) : h;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

ClientKey client_key_for(const RequestArgs& request) {
  ClientKey key;
  key.no_reuse = is_log_event_url(request.url) && !request.log_event_connection_reuse;
  key.ssl_cert_file = env("SSL_CERT_FILE");
  key.ssl_cert_dir = env("SSL_CERT_DIR");
  key.proxy = request.proxy_config;
  key.ca_cert = request.ca_cert;
  return key;
}

// A field added to ClientKey belongs here too; otherwise keys that differ only in that field
// collide on one hash.
uint64_t hash_key(const ClientKey& k, uint64_t seed) {
  uint64_t h = seed;
  h = mix(h, k.proxy.has_value());
  if (k.proxy) {
    h = mix_text(h, k.proxy->proxy_host);
    h = mix(h, k.proxy->proxy_port.has_value());
    if (k.proxy->proxy_port) h = mix(h, *k.proxy->proxy_port);
    h = mix_text(h, k.proxy->proxy_auth);
    h = mix_text(h, k.proxy->proxy_protocol);
    h = mix_text(h, k.proxy->ca_cert_path);
  }
  h = mix_text(h, k.ca_cert);
  h = mix_text(h, k.ssl_cert_file);
  h = mix_text(h, k.ssl_cert_dir);
  return mix(h, k.no_reuse);
}

}  // namespace tavrilo::net
