// Extra trust roots read from PEM text, added to every TLS context of the
// client that holds them (and to no other).
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tavrilo::net {

class ExtraRoots {
 public:
  // Every certificate in `pem`; other kinds of item are passed over, items
  // that cannot be read are counted in skipped().
  static ExtraRoots from_pem(std::string_view pem);

  bool empty() const { return certs_.empty(); }
  size_t size() const { return certs_.size(); }
  size_t skipped() const { return skipped_; }

  // curl's SSL context callback; `self` is the ExtraRoots.
  static CURLcode add_to_context(CURL* curl, void* ssl_ctx, void* self);

 private:
  struct Free {
    void operator()(X509* c) const { X509_free(c); }
  };
  std::vector<std::unique_ptr<X509, Free>> certs_;
  size_t skipped_ = 0;
};

}  // namespace tavrilo::net
