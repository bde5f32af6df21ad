// Evaluation members of `TavriloNapiInternal`: checkGate, the four whole-result getters,
// the experiment-group lookups and the parsed user agent. All synchronous.
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "client_method_args.h"
#include "client_methods.h"
#include "js_values.h"
#include "result_objects_napi.h"
#include "tavrilo/client.h"
#include "tavrilo/evaluation.h"
#include "tavrilo/output_logger.h"
#include "client_napi.h"
#include "client_receiver.h"
#include "module_data.h"
#include "user_napi.h"

namespace tavrilo::napi::client_methods {

namespace {

using SpecEvaluation = Tavrilo::SpecEvaluation;

// Null when the evaluation carries no result. The pointer leads into `ev`, so it is good only as
// long as that evaluation lives and keeps its result.
const eval::EvaluatorResult* result_of(const SpecEvaluation& ev) { return ev.result ? &*ev.result : nullptr; }

// The evaluation options of a getter, read key by key in this order.
struct EvaluationOptionsNapi {
  // The defaults are what an absent options object or an absent key means, so the reader can
  // return early and leave the rest untouched.
  bool disable_exposure_logging = false;
  // Unset means that the script gave none. An empty map counts as given and is still read as
  // sticky values.
  std::optional<JsonMap> user_persisted_values;
  bool enforce_overrides = false;
  bool enforce_targeting = false;
};

// An absent flag is false. A failed read gets the record and key added to its error, so a script
// can see which option was refused.
Outcome<bool> read_flag(napi_env env, napi_value object, const char* record, Key key) {
  NAPI_ASSIGN_ON(std::optional<bool> v, read_optional_bool_property(env, object, key), record, key_text(key));
  return v.value_or(false);
}

// `sticky`: the experiment and layer records, which also take persisted values and the
// two enforce flags.
Outcome<EvaluationOptionsNapi> read_evaluation_options(napi_env env, napi_value value, const char* record,
                                                       bool sticky) {
  EvaluationOptionsNapi out;
  // Undefined and null both count as no options, so leaving the argument out and passing null give
  // the same defaults.
  NAPI_ASSIGN(bool absent, is_nullish(env, value));
  if (absent) return out;
  NAPI_ASSIGN(out.disable_exposure_logging, read_flag(env, value, record, Key::disableExposureLogging));
  // Gates and dynamic configs stop here, before the other keys are looked up. `{enforceOverrides:
  // true}` on a gate therefore has no effect, and a value of the wrong type under that key raises
  // no error.
  if (!sticky) return out;
  NAPI_ASSIGN_ON(std::optional<napi_value> persisted, get_property(env, value, Key::userPersistedValues), record,
                 "userPersistedValues");
  if (persisted) {
    NAPI_ASSIGN_ON(out.user_persisted_values, json_map_from_js(env, *persisted), record, "userPersistedValues");
  }
  NAPI_ASSIGN(out.enforce_overrides, read_flag(env, value, record, Key::enforceOverrides));
  NAPI_ASSIGN(out.enforce_targeting, read_flag(env, value, record, Key::enforceTargeting));
  return out;
}

// The reason for a failed read is dropped here, so a getter given unusable persisted values goes
// on without them instead of throwing.
std::optional<eval::UserPersistedValues> sticky_values_from_json(const JsonMap& map) {
  Result<eval::UserPersistedValues> values = eval::StickyValues::map_from_json(Json(map));
  if (!values.ok()) return std::nullopt;
  return values.take_value();
}

// checkGate's flag with the fewest Node-API calls: a call without options reads none. (By name:
// fetching the environment's kept key costs more than making the key.) Anything out of the
// ordinary goes through the full reader, which gives the same answer or error.
Outcome<bool> gate_disable_flag(napi_env env, const MethodArgs<3>& args) {
  // The argument count is already known, so the common call with just a user and a name returns
  // without touching Node-API at all.
  if (args.argc < 3) return false;
  napi_value value = args.argv[2];
  napi_valuetype type;
  if (napi_typeof(env, value, &type) == napi_ok) {
    if (type == napi_undefined || type == napi_null) return false;
    // `{disableExposureLogging: true}` is answered from this branch. For `{}` the property is
    // undefined, napi_get_value_bool refuses it, and the full reader below settles on false.
    napi_value flag = nullptr;
    bool b = false;
    if (type == napi_object && napi_get_named_property(env, value, "disableExposureLogging", &flag) == napi_ok &&
        napi_get_value_bool(env, flag, &b) == napi_ok) {
      return b;
    }
  }
  NAPI_ASSIGN(EvaluationOptionsNapi options, read_evaluation_options(env, value, "FeatureGateEvaluationOptionsNapi", false));
  return options.disable_exposure_logging;
}

// A short name in one Node-API call; longer texts and errors take the general reader.
Outcome<std::string> name_from_js(napi_env env, napi_value value) {
  char buf[128];
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, buf, sizeof(buf), &length) == napi_ok && length + 1 < sizeof(buf)) {
    return std::string(buf, length);
  }
  return string_from_js(env, value);
}

// Used for experiments and layers only, the two kinds that have a sticky step in run_getter.
ExperimentOptions to_core_options(const EvaluationOptionsNapi& o) {
  ExperimentOptions core;
  core.disable_exposure_logging = o.disable_exposure_logging;
  core.enforce_overrides = o.enforce_overrides;
  core.enforce_targeting = o.enforce_targeting;
  // Persisted values that do not read as sticky values count as none.
  if (o.user_persisted_values) core.user_persisted_values = sticky_values_from_json(*o.user_persisted_values);
  return core;
}

// What one getter is: its diagnostics key, spec kind, options record and the text of its
// "exposure logging is disabled" line.
struct Getter {
  KeyType key;
  eval::SpecKind kind;
  // Goes into the errors of the options reader, so it has to name the options type that belongs to
  // this getter.
  const char* record;
  // Ends in a space because the name is appended as it is, as in "Exposure logging is disabled for
  // gate my_gate".
  const char* disabled_line;
  // Has to agree with the branches on `kind` in run_getter. If this is set for a kind that has no
  // sticky step there, the extra options are read and checked but then ignored.
  bool sticky;
};

constexpr Getter kGateGetter{KeyType::CheckGate, eval::SpecKind::Gate, "FeatureGateEvaluationOptionsNapi",
                             "Exposure logging is disabled for gate ", false};
constexpr Getter kConfigGetter{KeyType::GetDynamicConfig, eval::SpecKind::DynamicConfig,
                               "DynamicConfigEvaluationOptionsNapi",
                               "Exposure logging is disabled for Dynamic Config ", false};
constexpr Getter kExperimentGetter{KeyType::GetExperiment, eval::SpecKind::Experiment,
                                   "ExperimentEvaluationOptionsNapi", "Exposure logging is disabled for Experiment ",
                                   true};
constexpr Getter kLayerGetter{KeyType::GetLayer, eval::SpecKind::Layer, "LayerEvaluationOptionsNapi",
                              "Exposure logging is disabled for Layer ", true};

// One getter call with its arguments already read. The client and user are borrowed pointers, so a
// GetterCall must not be kept beyond the synchronous call; the name and options are its own
// copies.
struct GetterCall {
  // Called from node/hot_paths.js: a compiled result may be handed back as its maker.
  bool by_number = false;
  Tavrilo* client = nullptr;
  TavriloUser* user = nullptr;
  std::string name;
  EvaluationOptionsNapi options;
};

// The live user of a box number that node/hot_paths.js read off a user it built.
// `data` is module_data(env), read once per call.
Outcome<TavriloUser*> user_by_box_number(napi_env env, const ModuleData* data, napi_value number) {
  uint32_t index = 0;
  TavriloUser* user = nullptr;
  // A missing table, a value that is not a number and a box number without a user all leave `user`
  // null, and so end in the same error.
  if (data != nullptr && data->users != nullptr && napi_get_value_uint32(env, number, &index) == napi_ok) {
    user = data->users->at(index);
  }
  if (user == nullptr) return BindingError(napi_invalid_arg, "Failed to recover `TavriloUser` type from napi value");
  return user;
}

// The live client of a number that node/hot_paths.js had from clientNumber().
Outcome<TavriloNapi*> client_by_number(napi_env env, const ModuleData* data, napi_value number) {
  uint32_t index = 0;
  TavriloNapi* client = nullptr;
  // A number that leads to no client is passed on to unwrap_client as if it were the client object
  // itself, so this form needs no error text of its own.
  if (data != nullptr && data->clients && napi_get_value_uint32(env, number, &index) == napi_ok) {
    client = data->clients->at(index);
  }
  if (client == nullptr) return unwrap_client(env, number);  // its error
  return client;
}

// A name node/hot_paths.js gave by its number (name_number), or as text.
Outcome<const std::string*> numbered_name(napi_env env, const ModuleData* data, napi_value value,
                                          std::string& text) {
  // The returned pointer leads either into the module's name table or to the caller's `text`, so
  // `text` has to live as long as the pointer is used. A number that the table does not know is
  // treated like any other value and goes to name_from_js.
  uint32_t number = 0;
  if (data != nullptr && napi_get_value_uint32(env, value, &number) == napi_ok) {
    if (const std::string* named = data->names.at(number)) return named;
  }
  NAPI_ASSIGN(text, name_from_js(env, value));
  return &text;
}

// The getters' arguments: (user, name, options) on the client `this`, or, for the copies made
// with &user_by_number, (client number, user box number, name or its number, options if any).
Outcome<GetterCall> read_getter_call(napi_env env, napi_callback_info info, const Getter& g) {
  // Four is the longer of the two layouts; a call on a receiver uses only the first three.
  NAPI_ASSIGN(MethodArgs<4> args, method_args<4>(env, info));
  // Only the address of user_by_number matters here, as a mark that tells the two layouts apart. A
  // copy registered without it would have its client number read as the user.
  const bool by_number = args.data == &user_by_number;
  // Skips the client number, so that rest[0], rest[1] and rest[2] are the user, the name and the
  // options in both layouts: argv[1] to argv[3] by number, argv[0] to argv[2] on a receiver.
  const napi_value* rest = args.argv.data() + (by_number ? 1 : 0);
  GetterCall call;
  call.by_number = by_number;
  // Stays null for a call on a receiver, which uses none of the module's tables.
  const ModuleData* data = by_number ? module_data(env) : nullptr;
  NAPI_ASSIGN(TavriloNapi* client,
              by_number ? client_by_number(env, data, args.argv[0]) : unwrap_receiver(env, args.this_arg));
  call.client = client->inner.get();
  NAPI_ASSIGN(call.user, by_number ? user_by_box_number(env, data, rest[0]) : recover_tavrilo_user(env, rest[0]));
  if (by_number) {
    NAPI_ASSIGN(const std::string* name, numbered_name(env, data, rest[1], call.name));
    // A name given as text was read straight into call.name, so only a name from the table still
    // has to be copied.
    if (name != &call.name) call.name = *name;
    if (args.argc < 4) return call;  // no options
  } else {
    NAPI_ASSIGN(call.name, name_from_js(env, rest[1]));
  }
  NAPI_ASSIGN(call.options, read_evaluation_options(env, rest[2], g.record, g.sticky));
  return call;
}

// The exposure step: suppressed (debug line, non-exposed count) or built and enqueued.
template <class Build>
void expose(const GetterCall& call, const Getter& g, const eval::EvaluatorResult* r, Build&& build) {
  // The count takes the place of the exposure: a suppressed call never reaches log_exposure, and
  // `build` is not run.
  if (call.options.disable_exposure_logging) {
    if (log_level_enabled(LogLevel::Debug)) log_message("Tavrilo", LogLevel::Debug, g.disabled_line + call.name);
    call.client->count_non_exposed_check(call.name);
    return;
  }
  // De-duplicated and sampled from the evaluation's facts: a dropped exposure is never built.
  call.client->log_exposure(events::evaluation_exposure_facts(*call.user, call.name, r), std::forward<Build>(build));
}

// No result gives no rule id, whereas a result with an empty rule id still gives an empty text.
// The view borrows `text`, which is why the getters keep the id in a local until the event has
// been raised.
std::optional<std::string_view> optional_rule_id(const std::string& text, const eval::EvaluatorResult* r) {
  return r != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
}

std::optional<std::string_view> value_text(const eval::EvaluatorResult* r) {
  // Only object values are reported; a missing result, a missing value and a value of another JSON
  // kind all give none. The view owns nothing, so the result has to outlive its use.
  if (r == nullptr || !r->json_value || r->json_value->object() == nullptr) return std::nullopt;
  return r->json_value->raw_json();
}

// The outcome is shared with the layer's earlier calls when it is the same.
LayerExposureRecord layer_exposure_record(napi_env env, const GetterCall& call, const eval::EvaluationDetails& details,
                                          const eval::EvaluatorResult* r) {
  ModuleData* md = module_data(env);
  LayerExposureRecord record;
  // Without module data there are no earlier outcomes to share, so this call gets one of its own.
  record.outcome = md != nullptr ? md->layer_outcomes.get(call.name, details, r)
                                 : LayerExposureOutcome::of(call.name, details, r);
  record.user = call.client->loggable_user(*call.user);
  record.disable_exposure_logging = call.options.disable_exposure_logging;
  return record;
}

// The number of the call's record: the one node/hot_paths.js last had for this user when it
// holds exactly what this call's would, else a new one.
uint32_t numbered_layer_record(ModuleData* md, int32_t last, const GetterCall& call,
                               const eval::EvaluationDetails& details, const eval::EvaluatorResult* r) {
  // The wanted record is filled in first, so that it can be compared with the kept one and, if
  // they differ, be moved into the table as it is.
  LayerExposureRecord record;
  record.outcome = md->layer_outcomes.get(call.name, details, r);
  record.user = call.client->loggable_user(*call.user);
  record.disable_exposure_logging = call.options.disable_exposure_logging;
  // A negative number means that the caller had no earlier record to offer.
  if (last >= 0) {
    const LayerExposureRecord* kept = md->numbered_layer_records.at(static_cast<uint32_t>(last));
    // Reuse asks for the same outcome, flag, user data, SDK version, environment and global custom
    // values, as a later parameter exposure is logged from this record. User data is compared by
    // address: two users with equal fields but separate data get separate records.
    if (kept != nullptr && kept->outcome == record.outcome &&
        kept->disable_exposure_logging == record.disable_exposure_logging && kept->user.user() != nullptr &&
        &kept->user.user()->data() == &call.user->data() && kept->user.user()->sdk_version() == call.user->sdk_version() &&
        kept->user.environment() == record.user.environment() &&
        kept->user.global_custom() == record.user.global_custom()) {
      return static_cast<uint32_t>(last);
    }
  }
  // A new record stays in the table until its number is released, so a number handed to JavaScript
  // has to come back through release_layer_exposure at some point.
  return md->numbered_layer_records.add(std::move(record));
}

// For node/hot_paths.js, `__exposure` is the number of the call's record, which it replaces by an
// object of its own, and a compiled result may come back as the function to call with that
// number, which is left in the record slot; for others a `LayerParamExposureData` instance.
Outcome<napi_value> layer_result(napi_env env, int32_t last, const GetterCall& call,
                                 const eval::EvaluationDetails& details, const eval::EvaluatorResult* r) {
  ModuleData* md = module_data(env);
  // The numbered form depends on the module's table of records, so without module data even a
  // numbered call is given an instance.
  if (!call.by_number || md == nullptr) {
    NAPI_ASSIGN(napi_value instance, layer_exposure_to_js(env, layer_exposure_record(env, call, details, r)));
    return layer_result_to_js(env, call.name, details, r, instance);
  }
  const uint32_t number = numbered_layer_record(md, last, call, details, r);
  napi_value js_number = nullptr;
  if (napi_status st = napi_create_uint32(env, number, &js_number); st != napi_ok) {
    md->numbered_layer_records.release(number);
    return BindingError(st, "Failed to number a layer exposure");
  }
  // The last argument permits the function form only if the slot exists. A returned function has
  // no `__exposure` to read the number from, so the slot is the only way for the number to reach
  // the caller.
  Outcome<napi_value> object = layer_result_to_js(env, call.name, details, r, js_number, md->layer_record_slot != nullptr);
  if (!object.ok()) md->numbered_layer_records.release(number);
  if (md->layer_record_slot != nullptr) *md->layer_record_slot = static_cast<int32_t>(number);
  return object;
}

// Runs the getter procedure; `finish` builds the object, raises the SDK event and exposes.
template <class Finish>
napi_value run_getter(napi_env env, napi_callback_info info, const Getter& g, Finish&& finish) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    // An argument that cannot be read ends the call here, before diagnostics start and before
    // anything is evaluated, counted or logged.
    NAPI_ASSIGN(GetterCall call, read_getter_call(env, info, g));
    Tavrilo& c = *call.client;
    events::ApiCallDiagnosticsGuard diagnostics = c.start_api_call_diagnostics(g.key, call.name);
    // The gate getter never hands its flag to nested experiment evaluations.
    const bool nested_flag = g.kind != eval::SpecKind::Gate && call.options.disable_exposure_logging;
    SpecEvaluation ev = c.evaluate_spec(*call.user, call.name, g.kind, nested_flag);
    // The sticky step works on `ev` before anything reads it, so diagnostics, result object, event
    // and exposure all see the evaluation as this step leaves it. Moving it further down would let
    // them disagree.
    if (g.kind == eval::SpecKind::Experiment) {
      c.apply_experiment_sticky(*call.user, call.name, to_core_options(call.options), ev);
    } else if (g.kind == eval::SpecKind::Layer) {
      c.apply_layer_sticky(*call.user, call.name, to_core_options(call.options), ev);
    }
    // Closed before `finish` runs, so the diagnostics of a call do not cover the making of the
    // JavaScript object, the event or the exposure.
    c.finish_api_call_diagnostics(std::move(diagnostics), &ev.details);
    return finish(call, ev);
  });
}

// getExperimentByGroupName and getExperimentByGroupIdAdvanced: the core's raw experiment text
// of the matching rule, as an object.
template <std::string (Tavrilo::*Lookup)(const std::string&, const std::string&)>
napi_value experiment_by_rule(napi_env env, napi_callback_info info) {
  // The lookup is a template argument, so both exports share one way of reading their arguments,
  // and the core is asked only when the receiver and both texts could be read.
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<2> args, method_args<2>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_receiver(env, args.this_arg));
    NAPI_ASSIGN(std::string name, string_from_js(env, args.argv[0]));
    NAPI_ASSIGN(std::string key, string_from_js(env, args.argv[1]));
    return raw_evaluation_to_js(env, (client->inner.get()->*Lookup)(name, key));
  });
}

}  // namespace

napi_value internal_get_experiment_by_group_name(napi_env env, napi_callback_info info) {
  return experiment_by_rule<&Tavrilo::get_experiment_by_group_name>(env, info);
}

napi_value internal_get_experiment_by_group_id_advanced(napi_env env, napi_callback_info info) {
  return experiment_by_rule<&Tavrilo::get_experiment_by_group_id_advanced>(env, info);
}

namespace {

Outcome<napi_value> gate_answer(napi_env env, TavriloNapi* client, const TavriloUser& user, const std::string& name,
                                bool disable_exposure_logging) {
  // The whole check is this one core call, which takes the flag along; the steps of run_getter
  // play no part. check_gate, check_gate_at and both coded forms end here, so they agree for the
  // same client, user, name and flag.
  const bool value = client->inner->check_gate(user, name, GateOptions{disable_exposure_logging});
  napi_value out = nullptr;
  NAPI_TRY(check(napi_get_boolean(env, value, &out)));
  return out;
}

}  // namespace

napi_value client_number(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<0> args, method_args<0>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_receiver(env, args.this_arg));
    ModuleData* data = module_data(env);
    // The registry is asked before a number is given out, so a client that it does not hold gets
    // undefined and not a number that client_by_number could fail to resolve.
    if (data == nullptr || data->clients == nullptr || data->clients->find(client) == nullptr) return js_undefined(env);
    napi_value out = nullptr;
    NAPI_TRY(check(napi_create_uint32(env, ClientRegistry::index_of(client), &out)));
    return out;
  });
}

napi_value check_gate(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    // Receiver, user, name and options are read in that order. The first one that fails decides
    // the error, and the gate is then not checked.
    NAPI_ASSIGN(MethodArgs<3> args, method_args<3>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_receiver(env, args.this_arg));
    NAPI_ASSIGN(TavriloUser* user, recover_tavrilo_user(env, args.argv[0]));
    NAPI_ASSIGN(std::string name, name_from_js(env, args.argv[1]));
    NAPI_ASSIGN(bool disable_exposure_logging, gate_disable_flag(env, args));
    return gate_answer(env, client, *user, name, disable_exposure_logging);
  });
}

napi_value name_number(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<1> args, method_args<1>(env, info));
    NAPI_ASSIGN(std::string name, string_from_js(env, args.argv[0]));
    ModuleData* data = module_data(env);
    // The table may decline a name, and the script then gets undefined. Such a name still works as
    // text, since numbered_name accepts both forms.
    std::optional<uint32_t> number = data != nullptr ? data->names.add(std::move(name)) : std::nullopt;
    if (!number) return js_undefined(env);
    napi_value out = nullptr;
    NAPI_TRY(check(napi_create_uint32(env, *number, &out)));
    return out;
  });
}

napi_value check_gate_at(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    // Takes the client number, the user's box number, the name or its number, and last either the
    // bare flag or an options object.
    NAPI_ASSIGN(MethodArgs<4> args, method_args<4>(env, info));
    const ModuleData* data = module_data(env);
    NAPI_ASSIGN(TavriloNapi* client, client_by_number(env, data, args.argv[0]));
    NAPI_ASSIGN(TavriloUser* user, user_by_box_number(env, data, args.argv[1]));
    // Holds the name when it came as text. `name` may point at it, so it has to stay in scope
    // until gate_answer has returned.
    std::string text;
    NAPI_ASSIGN(const std::string* name, numbered_name(env, data, args.argv[2], text));
    bool disable_exposure_logging = false;
    // A boolean is taken as it stands and anything else is read as options: undefined gives false,
    // and `{disableExposureLogging: true}` gives true.
    if (napi_get_value_bool(env, args.argv[3], &disable_exposure_logging) != napi_ok) {
      NAPI_ASSIGN(EvaluationOptionsNapi options,
                  read_evaluation_options(env, args.argv[3], "FeatureGateEvaluationOptionsNapi", false));
      disable_exposure_logging = options.disable_exposure_logging;
    }
    return gate_answer(env, client, *user, *name, disable_exposure_logging);
  });
}

// The code's layout, which node/hot_paths.js builds: client number << 13 | name number << 1 | flag.
static_assert(NameNumbers::kMax <= (1u << 12), "a name number fills 12 bits of a gate code");

namespace {

// The slower twin of check_gate_coded, which hands over each call that it cannot answer itself. It
// starts again from the arguments and finds either the answer or the error to raise.
napi_value check_gate_coded_in_full(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<2> args, method_args<2>(env, info));
    const ModuleData* data = module_data(env);
    uint32_t code = UINT32_MAX;  // if no number: refused below, as no client has the top number
    (void)napi_get_value_uint32(env, args.argv[0], &code);
    // Client 3, name 5 and a set flag make the code 24576 + 10 + 1 = 24587. Shifting that right by
    // 13 gives back 3.
    TavriloNapi* client = data != nullptr && data->clients != nullptr ? data->clients->at(code >> 13) : nullptr;
    if (client == nullptr) {
      // What check_gate_at answers for the client number alone.
      napi_value number = nullptr;
      NAPI_TRY(check(napi_create_uint32(env, code >> 13, &number)));
      NAPI_ASSIGN(client, client_by_number(env, data, number));
    }
    NAPI_ASSIGN(TavriloUser* user, user_by_box_number(env, data, args.argv[1]));
    // After the shift by one the client's bits still sit above the name's, and the mask removes
    // them: 24587 >> 1 is 12293, and 12293 & 0xfff is 5.
    const std::string* name = data != nullptr ? data->names.at((code >> 1) & 0xfff) : nullptr;
    std::string text;
    // A number that the table lacks is made into a JavaScript value again, so that numbered_name
    // treats it just as it would for check_gate_at.
    if (name == nullptr) {
      napi_value number = nullptr;
      NAPI_TRY(check(napi_create_uint32(env, (code >> 1) & 0xfff, &number)));
      NAPI_ASSIGN(name, numbered_name(env, data, number, text));
    }
    return gate_answer(env, client, *user, *name, (code & 1) != 0);
  });
}

}  // namespace

napi_value check_gate_coded(napi_env env, napi_callback_info info) {
  // The usual call, its reads checked one by one; anything else takes the full reading, which
  // reads them again (none has an effect) and gives the errors.
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  // Here the function's data pointer is the ModuleData itself, which saves looking it up. The
  // export has to be registered with that pointer, unlike the numbered getters, whose data is only
  // the mark &user_by_number.
  void* fn_data = nullptr;
  uint32_t code = 0, slot = 0;
  // Node-API sets argc to the number of arguments really given, so a call with fewer than two is
  // turned away here even though argv has room for both.
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, &fn_data) == napi_ok && argc >= 2 && fn_data != nullptr &&
      napi_get_value_uint32(env, argv[0], &code) == napi_ok && napi_get_value_uint32(env, argv[1], &slot) == napi_ok) {
    const auto* data = static_cast<const ModuleData*>(fn_data);
    TavriloNapi* client = data->clients != nullptr ? data->clients->at(code >> 13) : nullptr;
    TavriloUser* user = data->users != nullptr ? data->users->at(slot) : nullptr;
    const std::string* name = data->names.at((code >> 1) & 0xfff);
    // Only the check itself runs inside `guarded`. The reads before it report trouble through a
    // status or a null pointer, and any of these leads to the full reading below.
    if (client != nullptr && user != nullptr && name != nullptr) {
      return guarded(env, [&] { return gate_answer(env, client, *user, *name, (code & 1) != 0); });
    }
  }
  return check_gate_coded_in_full(env, info);
}

napi_value internal_get_feature_gate(napi_env env, napi_callback_info info) {
  return run_getter(env, info, kGateGetter, [&](const GetterCall& call, SpecEvaluation& ev) {
    const eval::EvaluatorResult* r = result_of(ev);
    // The object is made first but returned last, so the event and the exposure take place even if
    // making it failed, and the error is reported after them.
    Outcome<napi_value> object = gate_result_to_js(env, call.name, ev.details, r, call.by_number);
    SdkEventEmitter& events = call.client->sdk_event_emitter();
    // The check spares the making of the rule id text when nobody listens.
    if (events.has_listeners()) {
      // A gate without a result is reported as false.
      events.emit_gate_evaluated(call.name, rule_id_text(r), r != nullptr && r->bool_value, ev.details.reason);
    }
    // The lambda refers to `call`, `ev` and `r` of this getter, so it can be run only while the
    // getter is still on the stack.
    expose(call, kGateGetter, r, [&] {
      return events::new_gate_exposure(call.client->loggable_user(*call.user), InternedString::intern_str(call.name),
                                       false, ev.details, r);
    });
    return object;
  });
}

// Follows the same order as the gate getter: object, event, exposure. The event carries the value
// as JSON text in place of a boolean.
napi_value internal_get_dynamic_config(napi_env env, napi_callback_info info) {
  return run_getter(env, info, kConfigGetter, [&](const GetterCall& call, SpecEvaluation& ev) {
    const eval::EvaluatorResult* r = result_of(ev);
    Outcome<napi_value> object = dynamic_config_result_to_js(env, call.name, ev.details, r, call.by_number);
    SdkEventEmitter& events = call.client->sdk_event_emitter();
    if (events.has_listeners()) {
      const std::string rule_id = rule_id_text(r);
      // If the config has no result, the rule id and the value are both absent from the event, not
      // empty texts.
      events.emit_dynamic_config_evaluated(call.name, ev.details.reason, optional_rule_id(rule_id, r), value_text(r));
    }
    expose(call, kConfigGetter, r, [&] {
      return events::new_config_exposure(call.client->loggable_user(*call.user), InternedString::intern_str(call.name),
                                         false, ev.details, r);
    });
    return object;
  });
}

napi_value internal_get_experiment(napi_env env, napi_callback_info info) {
  return run_getter(env, info, kExperimentGetter,
                    [&](const GetterCall& call, SpecEvaluation& ev) {
    const eval::EvaluatorResult* r = result_of(ev);
    Outcome<napi_value> object = experiment_result_to_js(env, call.name, ev.details, r, call.by_number);
    SdkEventEmitter& events = call.client->sdk_event_emitter();
    if (events.has_listeners()) {
      const std::string rule_id = rule_id_text(r);
      std::optional<std::string_view> group;
      // Stays unset when there is no result or the result names no group. The text is borrowed
      // from `r`, which outlives the event.
      if (r != nullptr && r->group_name) group = r->group_name->as_str();
      events.emit_experiment_evaluated(call.name, ev.details.reason, optional_rule_id(rule_id, r), value_text(r), group);
    }
    expose(call, kExperimentGetter, r, [&] {
      events::QueuedExposure q = events::new_config_exposure(call.client->loggable_user(*call.user),
                                                             InternedString::intern_str(call.name), false, ev.details, r);
      // Experiments use the same exposure as dynamic configs and add this one flag. It is true
      // only when there is a result and that result places the user in the experiment.
      q.third_flag = r != nullptr && r->is_user_in_experiment();
      return q;
    });
    return object;
  });
}

napi_value internal_get_layer(napi_env env, napi_callback_info info) {
  // The record number node/hot_paths.js prepared for this call, taken before any option is read:
  // a getter of the options may make layer calls of its own, which use the slot too.
  ModuleData* md = module_data(env);
  // Leaves -1 behind, so a layer call made from within the options finds no prepared number and
  // adds a record of its own instead of taking over this one.
  const int32_t last = md != nullptr && md->layer_record_slot != nullptr ? std::exchange(*md->layer_record_slot, -1) : -1;
  return run_getter(env, info, kLayerGetter, [&](const GetterCall& call, SpecEvaluation& ev) {
    const eval::EvaluatorResult* r = result_of(ev);
    // By now the options have been read and any layer call nested in them is over, so the number
    // that layer_result leaves in the slot belongs to this call.
    Outcome<napi_value> object = layer_result(env, last, call, ev.details, r);
    const std::string rule_id = rule_id_text(r);
    call.client->sdk_event_emitter().emit_layer_evaluated(call.name, ev.details.reason, optional_rule_id(rule_id, r));
    // A layer's exposures are logged per parameter read, from `__exposure`.
    if (call.options.disable_exposure_logging) {
      if (log_level_enabled(LogLevel::Debug)) log_message("Tavrilo", LogLevel::Debug, kLayerGetter.disabled_line + call.name);
      call.client->count_non_exposed_check(call.name);
    }
    return object;
  });
}

napi_value log_layer_param_exposure_at(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<3> args, method_args<3>(env, info));
    ModuleData* md = module_data(env);
    uint32_t number = 0;
    // A number in first place names the client; anything else means that the client is `this`. The
    // record number and the parameter name keep their places in both forms.
    const bool numbered = napi_get_value_uint32(env, args.argv[0], &number) == napi_ok;
    NAPI_ASSIGN(TavriloNapi* client, numbered ? client_by_number(env, md, args.argv[0])
                                              : unwrap_receiver(env, args.this_arg));
    const LayerExposureRecord* record = nullptr;
    // `number` is used again, now for the record; the client has been resolved by this point, so
    // its number is no longer needed.
    if (md != nullptr && napi_get_value_uint32(env, args.argv[1], &number) == napi_ok) {
      record = md->numbered_layer_records.at(number);
    }
    // Missing module data, a value that is not a number and a number without a record all end in
    // this one error, and nothing is logged.
    if (record == nullptr) return BindingError::invalid_arg("Failed to recover `LayerParamExposureData` type from napi value");
    NAPI_ASSIGN(std::string parameter, string_from_js(env, args.argv[2]));
    client->inner->log_layer_param_exposure(*record, parameter);
    return js_undefined(env);
  });
}

napi_value release_layer_exposure(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<1> args, method_args<1>(env, info));
    ModuleData* md = module_data(env);
    uint32_t number = 0;
    // A value that is not a number is passed over without an error, and the script gets undefined
    // whether or not a record was released.
    if (md != nullptr && napi_get_value_uint32(env, args.argv[0], &number) == napi_ok) {
      md->numbered_layer_records.release(number);
    }
    return js_undefined(env);
  });
}

napi_value live_layer_exposures(napi_env env, napi_callback_info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    ModuleData* md = module_data(env);
    napi_value out = nullptr;
    // Reports zero when the environment has no module data, the same as for an empty table.
    NAPI_TRY(check(napi_create_double(env, md != nullptr ? static_cast<double>(md->numbered_layer_records.live()) : 0,
                                      &out)));
    return out;
  });
}

napi_value get_experiment_groups(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<1> args, method_args<1>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_receiver(env, args.this_arg));
    NAPI_ASSIGN(std::string name, string_from_js(env, args.argv[0]));
    // `spec` and the rules point into the snapshot, so `snap` has to stay alive until the groups
    // have been turned into JavaScript values.
    std::optional<eval::SpecsSnapshot> snap = client->inner->read_specs();
    // The empty first value says that no such experiment was found. An experiment that exists but
    // is not running gives false there, so a script can tell the two apart.
    if (!snap) return experiment_groups_to_js(env, std::nullopt, {});
    const specs::Spec* spec = (*snap)->values ? (*snap)->values->dynamic_configs.find(std::string_view(name)) : nullptr;
    // Experiments are kept among the dynamic configs and told apart by their entity. A config of
    // another kind with this name is answered like an unknown name.
    if (spec == nullptr || spec->entity != std::string_view("experiment")) {
      return experiment_groups_to_js(env, std::nullopt, {});
    }
    std::vector<ExperimentGroupView> groups;
    for (const specs::Rule& rule : spec->rules) {
      // A rule that does not carry the flag counts as no experiment group, so it is left out of
      // the list.
      if (!rule.is_experiment_group.value_or(false)) continue;
      ExperimentGroupView g;
      // A group without a name is still listed, with the name left unset; its rule id identifies
      // it.
      if (rule.group_name) g.group_name = std::string(rule.group_name->as_str());
      g.rule_id = std::string(rule.id.as_str());
      g.id_type = std::string(rule.id_type.as_str());
      g.return_value = rule.return_value.object();
      groups.push_back(std::move(g));
    }
    // An experiment whose specs do not say whether it is active is reported as inactive. The list
    // may be empty here as well, if none of its rules is a group.
    return experiment_groups_to_js(env, spec->is_active.value_or(false), groups);
  });
}

napi_value get_parsed_user_agent_value_for_user(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<1> args, method_args<1>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_receiver(env, args.this_arg));
    NAPI_ASSIGN(TavriloUser* user, recover_tavrilo_user(env, args.argv[0]));
    const UserValue& agent = user->data().user_agent;
    // A user without a user agent and one whose user agent is not a string both get null, and the
    // parser is not asked.
    if (!agent || !agent->string_value()) return js_null(env);
    const std::string_view text = agent->string_value()->as_str();
    // Each field is asked for on its own with the same text. That text is borrowed from the user's
    // data, so the lambda is of use only within this call.
    auto parse = [&](std::string_view field) { return client->inner->user_agent_value(field, text); };
    ParsedUserAgent parsed;
    parsed.os_name = parse("os_name");
    parsed.os_version = parse("os_version");
    parsed.browser_name = parse("browser_name");
    parsed.browser_version = parse("browser_version");
    return parsed_user_agent_to_js(env, parsed);
  });
}

}  // namespace tavrilo::napi::client_methods
