/*
 * Runs transfers on a single thread around a curl multi handle. Callers queue a transfer under
 * queue_mu_ and wake the thread, which prepares it, keeps it in active_ while curl works on it,
 * and on completion either restarts it for a redirect or turns it into a Response. Each path out
 * ends in finish, which answers the waiting caller. While the thread runs, only it touches
 * active_, so that map has no lock; queue_ and stop_ are shared and need queue_mu_.
 */
#include "net/http/curl_engine.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/output_logger.h"
#include "net/http/ascii.h"
#include "net/http/url.h"

namespace tavrilo::net {

namespace {

constexpr const char* kTag = "NetworkProviderHttp";
constexpr int kMaxRedirects = 10;
constexpr const char* kApiKeyHeader = "TAVRILO-API-KEY";

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

CurlEngine::CurlEngine(pid_t owner) : pid(owner), multi_(curl_multi_init()) {
  thread_ = std::thread([this] { run(); });
}

CurlEngine::~CurlEngine() {
  {
    std::lock_guard<std::mutex> g(queue_mu_);
    stop_ = true;
  }
  // The wake-up cuts a running poll short. The multi handle may be freed only after the join,
  // since the thread uses it until it exits.
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
}

void CurlEngine::enqueue(std::unique_ptr<Transfer> t) {
  {
    std::lock_guard<std::mutex> g(queue_mu_);
    queue_.push_back(std::move(t));
  }
  curl_multi_wakeup(multi_);
}

void CurlEngine::finish(std::unique_ptr<Transfer> t, Response r) {
  // The easy handle goes first because it is attached to the client's share handle, which curl
  // will not free while in use. The completion is moved out so that it outlives the transfer.
  t->release_easy();
  auto done = std::move(t->done);
  t.reset();  // drops the client reference before the caller resumes
  done->complete(std::move(r));
}

void CurlEngine::start(std::unique_ptr<Transfer> t) {
  if (auto err = t->prepare()) {
    Response r;
    r.error = failure_text(*err, {}, t->url);
    finish(std::move(t), std::move(r));
    return;
  }
  CURL* e = t->easy;
  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    Response r;
    r.error = failure_text("Failed to start the request", {}, t->url);
    finish(std::move(t), std::move(r));
    return;
  }
  active_.emplace(e, std::move(t));
}

void CurlEngine::on_done(CURL* e, CURLcode code) {
  auto it = active_.find(e);
  if (it == active_.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, e);

  if (code != CURLE_OK) {
    Response r;
    r.is_timeout = code == CURLE_OPERATION_TIMEDOUT;
    std::vector<std::string> causes;
    if (t->write_error) causes.push_back(*t->write_error);
    causes.push_back(t->errbuf);
    // curl reports a refused body piece only as a general write error, so the reason recorded by
    // the transfer becomes the main text; failure_text then skips the same words among the causes.
    std::string own = t->write_error && code == CURLE_WRITE_ERROR ? *t->write_error
                                                                  : std::string(curl_easy_strerror(code));
    r.error = failure_text(own, causes, t->url);
    finish(std::move(t), std::move(r));
    return;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (follow_redirect(t, status)) return;
  settle(std::move(t), status);
}

bool CurlEngine::follow_redirect(std::unique_ptr<Transfer>& t, long status) {
  char* location = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
  if (!location || !is_redirect(status)) return false;
  std::string next(location);
  // The count is raised before the test, so ten hops pass and the eleventh redirect ends the
  // request.
  if (++t->redirects > kMaxRedirects) {
    Response r;
    r.error = failure_text("error following redirect: too many redirects", {}, t->url);
    finish(std::move(t), std::move(r));
    return true;
  }
  auto from = origin_of(t->url), to = origin_of(next);
  // An origin that cannot be determined counts as foreign. The header is erased from the transfer
  // itself, so it stays off for later hops even if they lead back.
  if (!from || !to || *from != *to) {
    t->headers.erase(std::remove_if(t->headers.begin(), t->headers.end(),
                                    [](const auto& h) { return ascii_iequals(h.first, kApiKeyHeader); }),
                     t->headers.end());
  }
  // A 303 turns any method into a GET; 301 and 302 do so for a POST, and 307 and 308 resend the
  // same method and body.
  if (status == 303 || ((status == 301 || status == 302) && t->method == HttpMethod::Post)) {
    t->method = HttpMethod::Get;
    t->body.reset();
  }
  t->url = std::move(next);
  start(std::move(t));
  return true;
}

void CurlEngine::settle(std::unique_ptr<Transfer> t, long status) {
  Response r;
  if (t->decoder && !t->decoder->finished()) {  // a compressed stream cut short
    r.error = failure_text("error decoding response body", {"unexpected end of file"}, t->url);
    finish(std::move(t), std::move(r));
    return;
  }
  r.status_code = static_cast<uint16_t>(status);
  std::optional<specs::HeaderMap> headers;
  if (!t->resp_headers.empty()) {
    headers = t->resp_headers;
    if (t->decoder && t->decoder->kind() != BodyDecoder::Kind::None) {
      // The body handed on is already decoded, so its old coding and length no longer describe it.
      headers->erase("content-encoding");
      headers->erase("content-length");
    }
  }
  r.headers = headers;
  std::unique_ptr<specs::BodyStream> body;
  if (t->spool && t->file) {
    auto st = t->file->rewind();
    if (!st) {
      r.status_code.reset();
      r.error = failure_text("error reading spooled body", {st.error().message}, t->url);
      finish(std::move(t), std::move(r));
      return;
    }
    body = std::move(t->file);
  } else {
    body = std::make_unique<specs::CursorBody>(std::move(t->mem));
  }
  log_message(kTag, LogLevel::Debug,
              fmt::format("Wrote {} bytes to {}", t->total,
                          t->spool ? "spooled temp file" : "in-memory buffer"));
  r.data = specs::ResponseData::from_stream(std::move(body), std::move(headers));
  finish(std::move(t), std::move(r));
}

void CurlEngine::run() {
  while (true) {
    std::deque<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard<std::mutex> g(queue_mu_);
      if (stop_) break;
      fresh.swap(queue_);
    }
    for (auto& t : fresh) start(std::move(t));
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left))
      if (m->msg == CURLMSG_DONE) on_done(m->easy_handle, m->data.result);
    // Socket activity, curl's own timers or a wake-up end this wait early. A wake-up sent before
    // the poll begins still counts, so a transfer queued meanwhile is not delayed.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Shutting down: every pending caller gets an answer.
  std::deque<std::unique_ptr<Transfer>> rest;
  {
    std::lock_guard<std::mutex> g(queue_mu_);
    rest.swap(queue_);
  }
  for (auto& [e, t] : active_) {
    curl_multi_remove_handle(multi_, e);
    rest.push_back(std::move(t));
  }
  active_.clear();
  for (auto& t : rest) {
    Response r;
    r.error = "Request was shutdown";
    finish(std::move(t), std::move(r));
  }
}

}  // namespace tavrilo::net
