// One exchange as the curl thread runs it: the request, the easy handle of
// its current hop and the response as it arrives. Owned by the curl thread
// once queued.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/http/body_decoder.h"
#include "net/http/completion.h"
#include "net/http/http_client.h"
#include "net/network_types.h"

namespace tavrilo::net {

struct Transfer {
  std::shared_ptr<HttpClient> client;
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::optional<std::string> body;
  Pairs headers;
  bool spool = false;
  std::chrono::steady_clock::time_point deadline;
  int redirects = 0;
  std::shared_ptr<CompletionBase> done;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // response state, reset per hop
  specs::HeaderMap resp_headers;
  std::unique_ptr<BodyDecoder> decoder;
  std::string mem;
  std::unique_ptr<specs::TempFileBody> file;
  uint64_t total = 0;
  std::optional<std::string> write_error;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { release_easy(); }

  // A fresh easy handle for the current URL, or the text of a bad request.
  std::optional<std::string> prepare();
  void release_easy();

  // Decoded bytes to memory, moving to a temporary file past the in-memory
  // limit when spooling; false with write_error set on failure.
  bool sink(std::string_view bytes);
  // Raw body bytes as they arrive.
  bool write(std::string_view bytes);

 private:
  void reset_response();
};

}  // namespace tavrilo::net
