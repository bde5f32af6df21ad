// The curl state of one process: the curl thread, its multi handle and the
// client cache (whose pools hold connections). A forked child builds its own
// and leaves its parent's alone: that thread does not exist in the child, its
// locks may be held forever and its sockets are shared with the parent.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "net/http/client_key.h"
#include "net/http/http_client.h"
#include "net/http/transfer.h"

namespace tavrilo::net {

class CurlEngine {
 public:
  explicit CurlEngine(pid_t owner);
  // Every transfer still queued or running is answered "Request was shutdown".
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  const pid_t pid;

  // Hands a transfer to the curl thread, which answers its completion.
  void enqueue(std::unique_ptr<Transfer> t);

  // The client cache, keyed by a seeded hash of the client key.
  mutable std::mutex cache_mu;
  std::unordered_map<uint64_t, std::pair<ClientKey, std::shared_ptr<HttpClient>>> cache;

 private:
  void finish(std::unique_ptr<Transfer> t, Response r);
  void start(std::unique_ptr<Transfer> t);
  void on_done(CURL* e, CURLcode code);
  // Follows a redirect answer; false when the hop is not one.
  bool follow_redirect(std::unique_ptr<Transfer>& t, long status);
  void settle(std::unique_ptr<Transfer> t, long status);
  void run();

  CURLM* multi_ = nullptr;
  std::mutex queue_mu_;
  std::deque<std::unique_ptr<Transfer>> queue_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tavrilo::net
