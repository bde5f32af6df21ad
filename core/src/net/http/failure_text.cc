/*
 * Builds one readable line from a failure's main text, its causes and the URL, and adds advice on
 * trust roots where a certificate is mentioned.
 */
#include "net/http/failure_text.h"

#include <curl/curl.h>

#include "net/http/ascii.h"

namespace tavrilo::net {

namespace {

std::string with_hint(std::string text) {
  if (ascii_lower(text).find("certificate") != std::string::npos)
    text +=
        " Hint: TLS certificate verification failed. If this host is behind a TLS-inspecting "
        "proxy (e.g. Zscaler, Netskope), install the proxy root CA into the OS trust store, set "
        "SSL_CERT_FILE, or set TavriloOptions.proxy_config.ca_cert_path to a PEM bundle.";
  return text;
}

}  // namespace

std::string failure_text(std::string own, const std::vector<std::string>& causes,
                         const std::string& url) {
  std::string text = std::move(own);
  for (const auto& c : causes)
    if (!c.empty() && text.find(c) == std::string::npos) text += ": " + c;
  if (!url.empty()) text += ". URL: " + url;
  // The hint is decided last, so a cause that mentions a certificate brings it on even when the
  // main text does not.
  return with_hint(std::move(text));
}

Response timed_out(const std::string& url) {
  Response r;
  r.is_timeout = true;
  // The guard timer's answer thus opens with the same words as curl's own time-out.
  r.error = failure_text(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), {}, url);
  return r;
}

}  // namespace tavrilo::net
