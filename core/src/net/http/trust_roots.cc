#include "net/http/trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

namespace tavrilo::net {

namespace {

bool is_certificate_label(std::string_view label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

}  // namespace

ExtraRoots ExtraRoots::from_pem(std::string_view pem) {
  ExtraRoots out;
  if (pem.empty() || pem.size() > INT_MAX) return out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (true) {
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

PemFile read_pem_file(const std::string& path) {
  PemFile out;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.error = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.error = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxPemFileBytes) {
    out.error = fmt::format("larger than {} bytes", kMaxPemFileBytes);
  } else {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == bytes.size())
      out.bytes = std::move(bytes);
    else
      out.error = got < bytes.size() ? "file changed while read" : std::strerror(errno);
  }
  ::close(fd);
  return out;
}

CURLcode ExtraRoots::add_to_context(CURL*, void* ssl_ctx, void* self) {
  const auto* roots = static_cast<const ExtraRoots*>(self);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& c : roots->certs_) X509_STORE_add_cert(store, c.get());  // duplicates are harmless
  return CURLE_OK;
}

}  // namespace tavrilo::net
