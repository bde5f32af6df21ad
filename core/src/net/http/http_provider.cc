/*
 * Connects coroutine callers to the curl thread. A send looks up or builds the client for the
 * request, packs what the exchange needs into a Transfer, arms its completion and queues it on the
 * engine, then suspends until a Response is posted back. Engine and client cache belong to one
 * process, and engine() compares process ids on each use so that a forked child makes its own.
 */
#include "net/http/http_provider.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/output_logger.h"
#include "net/http/curl_engine.h"

namespace tavrilo::net {

namespace {
constexpr const char* kTag = "NetworkProviderHttp";
}  // namespace

struct NetworkProviderHttp::Impl {
  uint64_t seed = std::random_device{}() * 0x100000001b3ULL ^ std::random_device{}();
  bool temp_file_switch = false;
  std::atomic<CurlEngine*> current{nullptr};

  // The engine of the calling process, built on first use in each process.
  CurlEngine* engine() {
    const pid_t me = getpid();
    CurlEngine* e = current.load(std::memory_order_acquire);
    while (e == nullptr || e->pid != me) {
      // Threads may race here: the losing exchange reloads e with the winner's engine, the loop
      // test accepts it, and the loser's fresh engine is destroyed, which joins its thread.
      auto fresh = std::make_unique<CurlEngine>(me);
      // The replaced engine, if any, is a parent's: leaked, never touched.
      if (current.compare_exchange_strong(e, fresh.get(), std::memory_order_acq_rel))
        return fresh.release();
    }
    return e;
  }
};

NetworkProviderHttp::NetworkProviderHttp() : impl_(std::make_unique<Impl>()) {
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Tries once whether a temporary file can be made; if not, bodies stay in memory for the
  // provider's whole life.
  if (std::FILE* f = std::tmpfile()) {
    std::fclose(f);
    impl_->temp_file_switch = true;
  }
  impl_->engine();
}

NetworkProviderHttp::~NetworkProviderHttp() {
  CurlEngine* e = impl_->current.load(std::memory_order_acquire);
  if (e && e->pid == getpid()) delete e;
}

std::shared_ptr<NetworkProviderHttp> NetworkProviderHttp::get_default() {
  // Never destroyed: in-flight transfers may outlive static destruction.
  static auto* provider = new std::shared_ptr<NetworkProviderHttp>(std::make_shared<NetworkProviderHttp>());
  return *provider;
}

bool NetworkProviderHttp::spools_to_temp_file() const { return impl_->temp_file_switch; }

size_t NetworkProviderHttp::cached_client_count() const {
  CurlEngine* e = impl_->engine();
  std::lock_guard<std::mutex> g(e->cache_mu);
  return e->cache.size();
}

std::variant<std::shared_ptr<HttpClient>, std::string> NetworkProviderHttp::get_or_build_client(
    const RequestArgs& request) {
  ClientKey key = client_key_for(request);
  uint64_t h = hash_key(key, impl_->seed);
  CurlEngine* e = impl_->engine();
  {
    std::lock_guard<std::mutex> g(e->cache_mu);
    auto it = e->cache.find(h);
    if (it != e->cache.end()) {
      // A hash match is not enough: two keys could share a hash, and a client with the wrong proxy
      // or trust roots must not be handed out.
      if (it->second.first == key) return it->second.second;
      log_message(kTag, LogLevel::Warn, "Network client cache key collision detected; rebuilding client");
    }
  }
  // Built without the lock, so other lookups go on meanwhile. Two callers may build the same
  // client at once; the later one takes the slot, and the earlier stays alive for as long as its
  // transfer holds it.
  auto built = build_client(key);
  // A failure is not stored, so the next request tries again.
  if (auto* client = std::get_if<std::shared_ptr<HttpClient>>(&built)) {
    std::lock_guard<std::mutex> g(e->cache_mu);
    e->cache[h] = {std::move(key), *client};
  }
  return built;
}

void NetworkProviderHttp::warm(const RequestArgs& request) {
  auto c = get_or_build_client(request);
  if (auto* err = std::get_if<std::string>(&c))
    log_message(kTag, LogLevel::Debug, fmt::format("Failed to warm HTTP client: {}", *err));
}

asio::awaitable<Response> NetworkProviderHttp::send(HttpMethod method, const RequestArgs& request) {
  if (request.is_shutdown && request.is_shutdown->load()) {
    Response r;
    r.error = "Request was shutdown";
    co_return r;
  }
  CurlEngine* engine = impl_->engine();  // before the client: both belong to this process
  auto client = get_or_build_client(request);
  if (auto* err = std::get_if<std::string>(&client)) {
    log_message(kTag, LogLevel::Error, *err);
    Response r;
    r.error = std::string(kConfigErrorPrefix) + *err;
    co_return r;
  }
  auto t = std::make_unique<Transfer>();
  t->client = std::get<std::shared_ptr<HttpClient>>(std::move(client));
  t->method = method;
  t->url = request.query_params ? with_query(request.url, *request.query_params) : request.url;
  if (method == HttpMethod::Post) t->body = request.body.value_or(std::string());
  if (request.headers) t->headers = *request.headers;
  t->spool = impl_->temp_file_switch && !request.buffer_body_in_memory.value_or(false);
  t->deadline = deadline_for(request.timeout_ms);

  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Response)>(
      [engine](auto handler, std::unique_ptr<Transfer> tr) {
        using H = std::decay_t<decltype(handler)>;
        auto done = std::make_shared<Completion<H>>(std::move(handler));
        // Arming has to come before enqueue: once queued, the curl thread may answer at once and
        // empty the state that arm reads the timer from.
        done->arm(tr->deadline, tr->url);
        tr->done = std::move(done);
        engine->enqueue(std::move(tr));
      },
      asio::use_awaitable, std::move(t));
}

}  // namespace tavrilo::net
