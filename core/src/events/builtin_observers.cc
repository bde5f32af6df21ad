/*
 * Observers that react to the SDK's internal events: one posts errors over the network, one
 * gathers diagnostics markers into events, and one turns captured console output into log-line
 * events. Each handle_event picks the variant alternatives it knows and ignores the rest. Shared
 * state is changed under a mutex that is released before network or logger work starts. The
 * diagnostics and console observers hold their logger weakly, so what arrives after the logger is
 * gone is dropped.
 */
#include "events/builtin_observers.h"


#include "json/json_writer.h"
#include "net/service_hosts.h"
#include "base/output_logger.h"
#include "base/metadata.h"

namespace tavrilo::events {

// ---- SDK errors ----

SDKErrorsObserver::SDKErrorsObserver(std::shared_ptr<net::NetworkClient> network, std::optional<std::string> url)
    : network_(std::move(network)), url_(url ? std::move(*url) : std::string(net::kDefaultSdkExceptionUrl)) {}

std::string SDKErrorsObserver::report_body(const ErrorBoundaryEvent& e) {
  std::string out;
  json::JsonWriter w(&out);
  w.begin_object();
  w.key("exception");
  w.string(e.exception);
  w.key("info");
  w.string(e.info);
  w.key("tag");
  w.string(e.tag);
  if (e.extra) {
    w.key("extra");
    w.string(*e.extra);
  }
  w.key("tavriloMetadata");
  if (auto m = TavriloMetadata::get_copy_for_logging()) {
    // The metadata is already JSON text, so it goes in raw; writing it as a string would quote and
    // escape it.
    w.raw(m->to_json());
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

size_t SDKErrorsObserver::reported_count() {
  std::lock_guard lk(mu_);
  return reported_;
}

asio::awaitable<void> SDKErrorsObserver::handle_event(OpsStatsEvent event) {
  auto* e = std::get_if<ErrorBoundaryEvent>(&event);
  if (!e) co_return;
  {
    // The lock has its own scope so that it is released before the co_await below; held across a
    // suspension, it could block other handlers.
    std::lock_guard lk(mu_);
    // Drops a repeat of the same tag and exception. An event that bypasses this is not remembered
    // either, so it does not suppress a later ordinary one.
    if (!e->bypass_dedupe && !seen_.insert(e->tag + "|" + e->exception).second) co_return;
    // Counted before sending, so the total includes reports that fail or have no network client.
    ++reported_;
  }
  if (!network_) co_return;
  net::RequestArgs args;
  args.url = url_;
  args.headers = net::Pairs{{"Content-Type", "application/json"}};
  auto r = co_await network_->post(std::move(args), report_body(*e));
  // A failure is only logged. For an ordinary event the key stays in seen_, so the same error is
  // not posted again later.
  if (!r.ok()) {
    log_message("SDKErrorsObserver", LogLevel::Debug, "Failed to report SDK exception: " + r.error().to_string());
  }
}

// ---- Diagnostics ----

DiagnosticsObserver::DiagnosticsObserver(std::weak_ptr<EventLogger> logger, std::shared_ptr<GlobalConfigs> configs)
    : logger_(std::move(logger)), configs_(std::move(configs)) {}

std::string DiagnosticsObserver::marker_json(const Marker& m) {
  std::string out;
  json::JsonWriter w(&out);
  w.begin_object();
  w.key("key");
  w.string(key_type_name(m.key));
  w.key("action");
  w.string(action_type_name(m.action));
  if (m.step) {
    w.key("step");
    w.string(step_type_name(*m.step));
  }
  w.key("timestamp");
  w.uint(m.timestamp_ms);
  // Leaves the key out when the value is unset, as the other optional fields here do, instead of
  // writing null.
  auto text = [&](const char* k, const std::optional<std::string>& v) {
    if (!v) return;
    w.key(k);
    w.string(*v);
  };
  if (m.attempt) w.key("attempt"), w.uint(*m.attempt);
  if (m.status_code) w.key("statusCode"), w.uint(*m.status_code);
  if (m.success) w.key("success"), w.boolean(*m.success);
  text("url", m.url);
  text("message", m.message);
  text("region", m.region);
  text("source", m.source);
  if (m.error) {
    w.key("error");
    w.begin_object();
    w.key("name");
    w.string(m.error->name);
    w.key("message");
    w.string(m.error->message);
    if (m.error->code) w.key("code"), w.string(*m.error->code);
    w.end_object();
  }
  text("contentType", m.content_type);
  if (m.config_spec_ready) w.key("configSpecReady"), w.boolean(*m.config_spec_ready);
  if (m.id_list_count) w.key("idListCount"), w.uint(*m.id_list_count);
  text("configName", m.config_name);
  w.end_object();
  return out;
}

void DiagnosticsObserver::emit_diagnostics_event(ContextType context) {
  std::map<ContextType, std::vector<Marker>> taken;
  {
    // The markers are moved out under the lock, so JSON building and queueing run without it and
    // no marker is sent twice.
    std::lock_guard lk(mu_);
    if (context == ContextType::All) {
      taken.swap(markers_);
    } else if (auto it = markers_.find(context); it != markers_.end()) {
      taken.emplace(it->first, std::move(it->second));
      markers_.erase(it);
    }
  }
  auto logger = logger_.lock();
  if (!logger) return;
  for (auto& [ctx, markers] : taken) {
    if (markers.empty()) continue;
    const char* name = context_type_name(ctx);
    // Markers of a context that is not sampled are already taken out and are lost here, as they
    // are when the logger is gone. Without configs no sampling applies.
    if (configs_ && !configs_->should_sample(name)) continue;
    std::string list = "[";
    for (size_t i = 0; i < markers.size(); ++i) {
      if (i) list += ',';
      list += marker_json(markers[i]);
    }
    list += ']';
    EventMap meta;
    meta.set_text("context", name);
    // The marker array is stored as text, so in the event it is a JSON string holding JSON.
    meta.set_text("markers", std::move(list));
    logger->enqueue_event(QueuedEvent(TavriloEventInternal::new_diagnostics(std::move(meta))), EventClass::Diagnostics);
  }
}

asio::awaitable<void> DiagnosticsObserver::handle_event(OpsStatsEvent event) {
  if (auto* d = std::get_if<DiagnosticsEvent>(&event)) {
    bool emit = false;
    {
      std::lock_guard lk(mu_);
      auto& list = markers_[d->context];
      // Once a context is full, new markers are dropped until its list is emitted.
      if (list.size() < kMaxMarkersPerContext) list.push_back(std::move(d->marker));
      // An initialize ends with its overall end marker; send it right away.
      emit = d->context == ContextType::Initialize && list.back().key == KeyType::Overall &&
             list.back().action == ActionType::End;
    }
    // Must run after the scope above has ended, because emit_diagnostics_event locks mu_ itself.
    if (emit) emit_diagnostics_event(ContextType::Initialize);
  } else if (auto* f = std::get_if<DiagnosticsFlushRequest>(&event)) {
    emit_diagnostics_event(f->context);
    // Waiters are woken after the markers were handed over, and also when there was nothing to
    // send.
    if (f->done) f->done->notify_waiters();
  }
  co_return;
}

// ---- Console capture ----

ConsoleCaptureRegistry& ConsoleCaptureRegistry::global() {
  static ConsoleCaptureRegistry* r = new ConsoleCaptureRegistry();  // lives for the process
  return *r;
}

void ConsoleCaptureRegistry::register_entry(const std::string& sdk_key, std::weak_ptr<ConsoleCaptureEntry> entry) {
  (void)entries_.put(sdk_key, std::move(entry));
}

std::shared_ptr<ConsoleCaptureEntry> ConsoleCaptureRegistry::get_instance(const std::string& sdk_key) {
  auto found = entries_.find(sdk_key);
  // An unknown key and an entry that has since been destroyed both give null.
  return found ? found->lock() : nullptr;
}

asio::awaitable<void> ConsoleCaptureObserver::handle_event(OpsStatsEvent event) {
  auto* c = std::get_if<ConsoleCaptureEvent>(&event);
  if (!c) co_return;
  auto level = log_line_level_from_str(c->level);
  auto logger = logger_.lock();
  // A level text that is not recognized drops the whole message.
  if (!level || !logger) co_return;
  std::string message;
  // Joins the parts with single spaces, so the parts a and b become "a b".
  for (size_t i = 0; i < c->payload.size(); ++i) {
    if (i) message += ' ';
    message += c->payload[i];
  }
  std::optional<EventMap> meta;
  if (c->stack_trace) {
    meta.emplace();
    meta->set_text("trace", *c->stack_trace);
  }
  std::string sdk_type = "tavrilo-server-core";
  if (auto m = TavriloMetadata::get_copy_for_logging()) sdk_type = m->sdk_type;
  TavriloUserLoggable user = c->user ? *c->user : TavriloUserLoggable::empty();
  // A timestamp of 0 counts as not given, and new_log_line then uses the current time.
  logger->enqueue_custom_event(new_log_line(std::move(user), *level, std::move(message), std::move(meta),
                                            c->timestamp_ms ? std::optional<uint64_t>(c->timestamp_ms) : std::nullopt,
                                            sdk_type));
}

}  // namespace tavrilo::events
