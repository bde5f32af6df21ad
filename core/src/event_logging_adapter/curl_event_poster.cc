/*
 * Sends one blocking HTTP POST through libcurl and turns the outcome into a response or a network
 * error. Each call creates and frees its own handle, so no connection is kept for the next one. A
 * failed transfer gives an error without a status, and a status outside 200 to 299 gives one with
 * the status and the reply text.
 */
#include "event_logging_adapter/curl_event_poster.h"

#include <curl/curl.h>

#include <memory>

namespace tavrilo::events {

namespace {
size_t on_body(char* p, size_t size, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, size * n);
  // Returning any other count makes libcurl abort the transfer.
  return size * n;
}
}  // namespace

Result<HttpPostResponse> CurlEventPoster::post(const std::string& url, const HttpHeaders& headers,
                                                 std::string body) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return TavriloErr::NetworkError(NetworkError::RequestFailed(url, std::nullopt, "curl init failed"));
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hdrs(list, curl_slist_free_all);
  std::string resp;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must stay unchanged until the transfer
  // ends.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  // The explicit length is needed because a compressed body can contain zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms_);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return TavriloErr::NetworkError(NetworkError::RequestFailed(url, std::nullopt, curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    return TavriloErr::NetworkError(
        NetworkError::RequestFailed(url, static_cast<uint16_t>(status), resp));
  }
  HttpPostResponse out;
  out.status = static_cast<uint16_t>(status);
  // An empty reply leaves body unset, which the adapter reports as an error.
  if (!resp.empty()) out.body = std::move(resp);
  return out;
}

}  // namespace tavrilo::events
