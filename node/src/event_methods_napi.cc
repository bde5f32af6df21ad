// Members of `TavriloNapiInternal` that record rather than ask: custom events, identify,
// forwarded log lines, manual exposures, layer-parameter exposures and the delivery
// statistics. None waits for the network.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "client_method_args.h"
#include "client_methods.h"
#include "js_values.h"
#include "result_objects_napi.h"
#include "tavrilo/client.h"
#include "tavrilo/output_logger.h"
#include "client_napi.h"
#include "client_receiver.h"
#include "user_napi.h"

namespace tavrilo::napi::client_methods {

namespace {

// Both pointers are borrowed: nothing here frees them, so a call is filled and used up within one
// callback and must not be kept after it returns.
struct UserCall {
  Tavrilo* client = nullptr;
  TavriloUser* user = nullptr;
};

// Shared opening of the methods that take a user. It unwraps the receiver first and then reads
// argument 0 as the user, so a caller must have the user in first place and N must be at least 1.
// The remaining arguments are left for the caller to convert.
template <size_t N>
Outcome<UserCall> read_user_call(napi_env env, const MethodArgs<N>& args) {
  UserCall call;
  NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, args.this_arg));
  call.client = client->inner.get();
  NAPI_ASSIGN(call.user, recover_tavrilo_user(env, args.argv[0]));
  return call;
}

// Only a JSON object gives a map. An array, a string or a number is dropped without an error, as
// if no metadata had been passed, while an empty object gives an empty map rather than nullopt.
// Nested values go through from_tree, so they are not flattened to text here.
std::optional<events::EventMap> metadata_from_json(const std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  events::EventMap m;
  for (const auto& [key, value] : metadata->items()) m.set(key, events::EventValue::from_tree(value));
  return m;
}

Outcome<napi_value> stats_to_js(napi_env env, const ordered_json& stats) { return json_to_js(env, stats); }

// The key names are part of what scripts see in two places: get_exposure_delivery_stats returns
// this object itself, and get_delivery_queue_stats uses it as its "standard" section when exposure
// statistics exist.
ordered_json exposure_delivery_stats_json(const events::ExposureDeliveryStats& s) {
  return ordered_json{{"admitted", s.admitted},
                      {"accepted", s.accepted},
                      {"attempts", s.attempts},
                      {"sealedDrops", s.sealed_drops},
                      {"retryAttempts", s.retry_attempts},
                      {"overflowDrops", s.overflow_drops},
                      {"terminalUnaccepted", s.terminal_unaccepted},
                      {"timeouts", s.timeouts},
                      {"lateCompletions", s.late_completions},
                      {"lateAccepted", s.late_accepted},
                      {"pendingCount", s.pending_count},
                      {"pendingBytes", s.pending_bytes},
                      {"inFlightCount", s.in_flight_count},
                      {"inFlightBytes", s.in_flight_bytes}};
}

// The counters are unsigned, so a plain 3 - 5 would wrap round to a huge number; here it gives 0.
uint64_t floored_difference(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Gives the queue's side of a section only. add_accepted later reads "admitted" and
// "retainedCount" back by these names, so renaming either key here means changing it there too.
ordered_json class_stats_json(const events::EventQueueClassStats& s) {
  return ordered_json{{"admitted", s.admitted},
                      {"overflowDrops", s.overflow_drops},
                      {"retainedCount", s.retained_count},
                      {"retainedBytes", s.retained_bytes}};
}

// Completes a section made by class_stats_json. What was admitted but is neither accepted nor
// still retained counts as terminally unaccepted: 10 admitted, 6 accepted and 3 retained leave 1.
// With 5 retained the second subtraction would go below zero, and the floor gives 0.
// "overflowDrops" takes no part in the sum.
void add_accepted(ordered_json& section, uint64_t accepted) {
  const uint64_t admitted = section["admitted"].get<uint64_t>();
  const uint64_t retained = section["retainedCount"].get<uint64_t>();
  section["accepted"] = accepted;
  section["terminalUnaccepted"] = floored_difference(floored_difference(admitted, accepted), retained);
}

// manuallyLog<Kind>Exposure(user, name)
template <void (Tavrilo::*Log)(const TavriloUser&, const std::string&)>
napi_value manual_exposure(napi_env env, napi_callback_info info) {
  // The member to call is a template argument, not a captured value, so each instantiation is an
  // ordinary function that fits napi_callback and needs no data pointer.
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<2> args, method_args<2>(env, info));
    NAPI_ASSIGN(UserCall call, read_user_call(env, args));
    NAPI_ASSIGN(std::string name, string_from_js(env, args.argv[1]));
    (call.client->*Log)(*call.user, name);
    return js_undefined(env);
  });
}

}  // namespace

// The user is the only argument, so everything needed comes from read_user_call.
napi_value identify(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<1> args, method_args<1>(env, info));
    NAPI_ASSIGN(UserCall call, read_user_call(env, args));
    call.client->identify(*call.user);
    return js_undefined(env);
  });
}

// Arguments are user, name, value and metadata. The last two are read as optional JSON and
// narrowed afterwards, so a value of an unsupported JSON kind does not stop the event from being
// logged.
napi_value log_event(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<4> args, method_args<4>(env, info));
    NAPI_ASSIGN(UserCall call, read_user_call(env, args));
    NAPI_ASSIGN(std::string event_name, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(std::optional<Json> value, option_json_value_from_napi(env, args.argv[2]));
    NAPI_ASSIGN(std::optional<Json> metadata, option_json_value_from_napi(env, args.argv[3]));
    // Stays empty for a boolean, an object or an array as well as for a missing value; the event
    // is then logged without a value.
    std::optional<events::EventValue> event_value;
    if (value && value->is_string()) {
      event_value = events::EventValue::text(value->get<std::string>());
    } else if (value && value->is_number()) {
      // Numbers travel as floating point: 5 becomes 5.0.
      event_value = events::EventValue::from_tree(Json(value->get<double>()));
    }
    call.client->log_event_with(*call.user, event_name, std::move(event_value), metadata_from_json(metadata));
    return js_undefined(env);
  });
}

// Arguments are user, level, message and metadata. All four are converted before the level is
// looked up, so an argument that cannot be converted is reported ahead of an unknown level.
napi_value forward_log_line_event(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<4> args, method_args<4>(env, info));
    NAPI_ASSIGN(UserCall call, read_user_call(env, args));
    NAPI_ASSIGN(std::string level_text, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(std::optional<std::string> message, option_string_from_napi(env, args.argv[2]));
    std::optional<StringMap> metadata;
    // Null and undefined both mean no metadata and skip the conversion, which expects an object.
    // An empty object is converted and ends as an empty map, not as a missing one.
    NAPI_ASSIGN(bool no_metadata, is_nullish(env, args.argv[3]));
    if (!no_metadata) {
      NAPI_ASSIGN(metadata, string_map_from_js_object(env, args.argv[3]));
    }
    const std::optional<LogLineLevel> level = log_line_level_from_str(level_text);
    // An unknown level is not an error for the script: the line is dropped, a message goes to the
    // output log if errors are enabled there, and the call returns undefined as it does on
    // success.
    if (!level) {
      if (log_level_enabled(LogLevel::Error)) {
        log_message("TavriloNapi", LogLevel::Error, "Invalid log level: " + level_text);
      }
      return js_undefined(env);
    }
    std::optional<events::EventMap> extras;
    if (metadata) {
      extras.emplace();
      // Values are stored as text, unlike the metadata of log_event, which keeps its JSON types.
      // They can be moved out because metadata is not read again.
      for (auto& [k, v] : *metadata) extras->set_text(k, std::move(v));
    }
    call.client->forward_log_line(*call.user, *level, std::move(message), std::move(extras));
    return js_undefined(env);
  });
}

// This and the next two differ only in the client member they pass to manual_exposure.
napi_value manually_log_feature_gate_exposure(napi_env env, napi_callback_info info) {
  return manual_exposure<&Tavrilo::manually_log_gate_exposure>(env, info);
}
napi_value manually_log_dynamic_config_exposure(napi_env env, napi_callback_info info) {
  return manual_exposure<&Tavrilo::manually_log_dynamic_config_exposure>(env, info);
}
napi_value manually_log_experiment_exposure(napi_env env, napi_callback_info info) {
  return manual_exposure<&Tavrilo::manually_log_experiment_exposure>(env, info);
}

// Needs a layer and a parameter name, so it cannot go through manual_exposure, whose member type
// takes a single name.
napi_value manually_log_layer_param_exposure(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<3> args, method_args<3>(env, info));
    NAPI_ASSIGN(UserCall call, read_user_call(env, args));
    NAPI_ASSIGN(std::string layer, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(std::string parameter, string_from_js(env, args.argv[2]));
    call.client->manually_log_layer_parameter_exposure(*call.user, layer, parameter);
    return js_undefined(env);
  });
}

// Takes an exposure record in place of a user as argument 0, which is why it unwraps the receiver
// itself instead of calling read_user_call. The record is only borrowed for the call.
napi_value internal_log_layer_param_exposure(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<2> args, method_args<2>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_receiver(env, args.this_arg));
    NAPI_ASSIGN(const LayerExposureRecord* record, unwrap_layer_param_exposure_data(env, args.argv[0]));
    NAPI_ASSIGN(std::string parameter, string_from_js(env, args.argv[1]));
    // The core counts, rather than exposes, a read of a layer evaluated without exposure logging.
    client->inner->log_layer_param_exposure(*record, parameter);
    return js_undefined(env);
  });
}

napi_value get_delivery_queue_stats(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<0> args, method_args<0>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, args.this_arg));
    // A local copy, so q and d below stay valid to the end of the lambda and all sections come
    // from the same call to delivery_stats.
    const Tavrilo::DeliveryStats stats = client->inner->delivery_stats();
    const events::EventQueueStats& q = stats.queue;
    const events::EventLoggerDeliveryStats& d = stats.http;
    ordered_json out = ordered_json::object();
    out["standard"] = class_stats_json(q.standard);
    out["diagnostics"] = class_stats_json(q.diagnostics);
    out["shared"] = ordered_json{{"retainedCount", q.retained_count},
                                 {"retainedBytes", q.retained_bytes},
                                 {"maxCount", q.max_count},
                                 {"maxBytes", q.max_bytes}};
    // Must follow the assignments that create the sections and come before "standard" may be
    // replaced: the replacement has no "retainedCount", and reading that as a number would throw.
    add_accepted(out["standard"], d.accepted_standard);
    add_accepted(out["diagnostics"], d.accepted_diagnostics);
    // Replaces the whole section, including what add_accepted just wrote. The new one has
    // "pendingCount" and "inFlightCount" instead of "retainedCount".
    if (stats.exposures) out["standard"] = exposure_delivery_stats_json(*stats.exposures);
    // Comes from the HTTP counters in either mode, so "acceptedStandard" here need not equal
    // "accepted" in a replaced "standard" section.
    out["http"] = ordered_json{{"attempts", d.attempts},
                               {"combinedBatches", d.combined_batches},
                               {"diagnosticBatches", d.diagnostic_batches},
                               {"standardBatches", d.standard_batches},
                               {"failures", d.failures},
                               {"acceptedStandard", d.accepted_standard},
                               {"acceptedDiagnostics", d.accepted_diagnostics}};
    // Tells the reader which of the two shapes "standard" has.
    out["mode"] = stats.exposures ? "byo" : "default";
    return stats_to_js(env, out);
  });
}

napi_value get_exposure_delivery_stats(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<0> args, method_args<0>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, args.this_arg));
    const std::optional<events::ExposureDeliveryStats> stats = client->inner->exposure_delivery_stats();
    // Null means there are no exposure statistics at all, which a script can tell apart from
    // statistics that are all zero.
    if (!stats) return js_null(env);
    return stats_to_js(env, exposure_delivery_stats_json(*stats));
  });
}

}  // namespace tavrilo::napi::client_methods
