/*
 * Sends one batch of events over HTTP and reduces the reply to true or an error. The payload is
 * turned into JSON text, compressed, posted through the shared network client, and the body of the
 * reply is then parsed. A step that fails ends the call with its own error, so later steps can
 * rely on the earlier ones. The helper functions keep no state; the adapter holds just the URL and
 * the client.
 */
#include "events/http_event_logging_adapter.h"

#include <zstd.h>

#include "json/json_reader.h"
#include "net/service_hosts.h"
#include "base/output_logger.h"

namespace tavrilo::events {

namespace {

constexpr std::string_view kTag = "TavriloHttpEventLoggingAdapter";

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// The service's answer; other keys are ignored.
struct LogEventResult {
  bool success = false;
  static constexpr std::string_view kJsonName = "LogEventResult";
  static constexpr auto json_fields() { return std::tuple{json::field("success", &LogEventResult::success)}; }
};

}  // namespace

// A failed read and a failed parse give errors of the same shape: the inner one names ResponseData
// and holds the cause, and its text is wrapped in one naming LogEventResult.
Result<bool> parse_log_event_result(specs::ResponseData& data) {
  std::string body;
  if (auto st = data.read_all(body); !st.ok()) {
    return TavriloErr::JsonParseError(
        "LogEventResult", TavriloErr::JsonParseError("ResponseData", st.error().message).to_string());
  }
  // Starts out false, so a body that parses without setting the field counts as a refusal.
  LogEventResult r;
  json::JsonStatus st = json::read_json_text(body, r);
  if (!st.ok()) {
    return TavriloErr::JsonParseError("LogEventResult",
                                      TavriloErr::JsonParseError("ResponseData", st.to_string()).to_string());
  }
  return r.success;
}

Result<std::string> zstd_compress(std::string_view text, int level) {
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx(ZSTD_createCCtx());
  if (!cctx) return TavriloErr::ZstdError("failed to create compression context");
  std::string out;
  // The bound is zstd's worst case for this input size, so the one-shot call below cannot run out
  // of room. The string is cut to the real length afterwards.
  out.resize(ZSTD_compressBound(text.size()));
  size_t n = ZSTD_compress_usingDict(cctx.get(), out.data(), out.size(), text.data(), text.size(), nullptr, 0,
                                     level);
  // The return value is either a length or an error code, so it must be tested before it is used
  // as a size.
  if (ZSTD_isError(n)) return TavriloErr::ZstdError(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

TavriloHttpEventLoggingAdapter::TavriloHttpEventLoggingAdapter(std::string_view sdk_key,
                                                               const TavriloOptions* options)
    : TavriloHttpEventLoggingAdapter(
          options && options->log_event_url ? *options->log_event_url : std::string(net::kDefaultLogEventUrl),
          std::make_shared<net::NetworkClient>(
              sdk_key, net::build_tavrilo_headers(sdk_key, options ? options->service_name : std::nullopt),
              options)) {}

TavriloHttpEventLoggingAdapter::TavriloHttpEventLoggingAdapter(std::string log_event_url,
                                                               std::shared_ptr<net::NetworkClient> network)
    : log_event_url_(std::move(log_event_url)), network_(std::move(network)) {}

asio::awaitable<Result<bool>> TavriloHttpEventLoggingAdapter::log_events(LogEventRequest request) {
  // Building the JSON text is costly for a large batch, so the level is tested first.
  if (log_level_enabled(LogLevel::Debug)) {
    log_message(kTag, LogLevel::Debug,
                "Logging Events (" + std::to_string(request.event_count) + "): " + request.payload.to_json());
  }
  net::RequestArgs args;
  args.url = log_event_url_;
  args.headers = net::Pairs{
      {"tavrilo-event-count", std::to_string(request.event_count)},
      {"tavrilo-retry-count", std::to_string(request.retries)},
      {"Content-Encoding", "zstd"},
      {"Content-Type", "application/json"},
  };
  std::string text = request.payload.to_json();
  request.payload = {};  // the text is all that is needed from here on
  auto compressed = zstd_compress(text, kEventZstdLevel);
  if (!compressed.ok()) co_return compressed.error();
  // Locals of a coroutine live on across co_await. Without this the uncompressed text would stay
  // in memory for the whole request; clear alone keeps the capacity.
  text.clear();
  text.shrink_to_fit();

  Result<net::Response> posted = co_await network_->post(std::move(args), std::move(compressed.value()));
  if (!posted.ok()) co_return posted.error();
  net::Response& resp = posted.value();
  if (!resp.data) {
    co_return TavriloErr::NetworkError(
        NetworkError::RequestFailed(log_event_url_, resp.status_code, "Empty response from network"));
  }
  auto parsed = parse_log_event_result(*resp.data);
  if (!parsed.ok()) co_return parsed.error();
  // A refusal becomes an error, so a successful Result from this method holds true.
  if (!parsed.value()) co_return TavriloErr::LogEventError("Unsuccessful response from network");
  co_return true;
}

}  // namespace tavrilo::events
