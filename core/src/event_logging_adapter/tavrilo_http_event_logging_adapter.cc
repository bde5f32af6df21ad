/*
 * Delivers a batch of events: the payload is written as JSON, compressed with zstd, posted through
 * the EventPoster and judged by the success flag in the reply. log_events stops at the first step
 * that fails and returns its error. It does not retry by itself; the retry count from the request
 * is only passed on in a header.
 */
#include "event_logging_adapter/tavrilo_http_event_logging_adapter.h"

#include <zstd.h>

#include "json/json_reader.h"

#include "output_logger.h"

namespace tavrilo::events {

namespace {

constexpr std::string_view kTag = "TavriloHttpEventLoggingAdapter";

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// The service's answer; other keys are ignored.
struct LogEventResult {
  // Stays false unless the reply sets it, so success has to be stated explicitly.
  bool success = false;
  static constexpr std::string_view kJsonName = "LogEventResult";
  static constexpr auto json_fields() { return std::tuple{json::field("success", &LogEventResult::success)}; }
};

// Separates an unreadable reply, returned as a parse error, from a readable one that says false.
Result<bool> parse_log_event_result(const std::string& body) {
  LogEventResult r;
  json::JsonStatus st = json::read_json_text(body, r);
  if (!st.ok()) {
    return TavriloErr::JsonParseError("LogEventResult",
                                      TavriloErr::JsonParseError("ResponseData", st.to_string()).to_string());
  }
  return r.success;
}

}  // namespace

Result<std::string> zstd_compress(std::string_view text, int level) {
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx(ZSTD_createCCtx());
  if (!cctx) return TavriloErr::ZstdError("failed to create compression context");
  std::string out;
  // The bound is zstd's worst case for this input length, so one pass fits; the second resize
  // trims to the real size.
  out.resize(ZSTD_compressBound(text.size()));
  size_t n = ZSTD_compress_usingDict(cctx.get(), out.data(), out.size(), text.data(), text.size(), nullptr, 0,
                                     level);
  if (ZSTD_isError(n)) return TavriloErr::ZstdError(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

TavriloHttpEventLoggingAdapter::TavriloHttpEventLoggingAdapter(std::optional<std::string> log_event_url,
                                                               std::shared_ptr<EventPoster> network)
    : log_event_url_(log_event_url ? std::move(*log_event_url) : std::string(kDefaultLogEventUrl)),
      network_(std::move(network)) {}

Result<bool> TavriloHttpEventLoggingAdapter::log_events(const LogEventRequest& request) {
  // Checked first because the message serializes the whole payload, which is then done again for
  // the request itself.
  if (log_level_enabled(LogLevel::Debug)) {
    log_message(kTag, LogLevel::Debug,
           "Logging Events (" + std::to_string(request.event_count) + "): " + request.payload.to_json());
  }
  HttpHeaders headers = {
      {"tavrilo-event-count", std::to_string(request.event_count)},
      {"tavrilo-retry-count", std::to_string(request.retries)},
      {"Content-Encoding", "zstd"},
      {"Content-Type", "application/json"},
  };
  std::string text = request.payload.to_json();
  auto compressed = zstd_compress(text, kEventZstdLevel);
  if (!compressed.ok()) return compressed.error();
  // A null poster ends in a shutdown error instead of a call through it.
  if (!network_) return TavriloErr::NetworkError(NetworkError::ShutdownError("no network client"));

  auto resp = network_->post(log_event_url_, headers, std::move(compressed.value()));
  if (!resp.ok()) return resp.error();
  const HttpPostResponse& r = resp.value();
  // A success status is not enough; the reply must also have a body to parse.
  if (!r.body) {
    return TavriloErr::NetworkError(
        NetworkError::RequestFailed(log_event_url_, r.status, "Empty response from network"));
  }
  auto parsed = parse_log_event_result(*r.body);
  if (!parsed.ok()) return parsed.error();
  // A negative answer becomes an error, so a result that is ok always holds true.
  if (!parsed.value()) return TavriloErr::LogEventError("Unsuccessful response from network");
  return true;
}

}  // namespace tavrilo::events
