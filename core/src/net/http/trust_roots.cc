/*
 * Turns PEM text into X.509 certificates and adds them to the store of a TLS context. from_pem
 * builds the set; add_to_context then reads it through curl's untyped pointer. The object must
 * therefore outlive the transfers it is registered with.
 */
#include "net/http/trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <climits>

namespace tavrilo::net {

namespace {

bool is_certificate_label(std::string_view label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

}  // namespace

ExtraRoots ExtraRoots::from_pem(std::string_view pem) {
  ExtraRoots out;
  // BIO_new_mem_buf takes an int length, so longer text gives an empty set, as empty text does.
  if (pem.empty() || pem.size() > INT_MAX) return out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (true) {
    // A failed read is told from the end of the text by the error queue, so old entries must go
    // first.
    ERR_clear_error();
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      // No further item; anything else is an entry that could not be read.
      unsigned long err = ERR_peek_last_error();
      bool end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
      if (!end) ++out.skipped_;
      if (end || BIO_eof(bio)) break;
      continue;
    }
    std::string_view label(name);
    if (is_certificate_label(label)) {
      // d2i moves the pointer it is given, so it gets a copy and data keeps the address to free.
      const unsigned char* p = data;
      X509* cert = label == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &p, len)
                                                  : d2i_X509(nullptr, &p, len);
      if (cert)
        out.certs_.emplace_back(cert);
      else
        ++out.skipped_;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
  return out;
}

CURLcode ExtraRoots::add_to_context(CURL*, void* ssl_ctx, void* self) {
  const auto* roots = static_cast<const ExtraRoots*>(self);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // The store takes its own reference; certs_ stays an owner.
  for (const auto& c : roots->certs_) X509_STORE_add_cert(store, c.get());  // duplicates are harmless
  return CURLE_OK;
}

}  // namespace tavrilo::net
