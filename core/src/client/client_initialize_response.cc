// Client initialize responses: the user's evaluations of every entity, built
// and written from one specs snapshot in the format the request names.
#include <functional>

#include "base/output_logger.h"
#include "client/client.h"
#include "eval/evaluator_context.h"
#include "events/initialize_evaluations_response.h"
#include "events/initialize_response.h"
#include "events/initialize_v2_response.h"

namespace tavrilo {
namespace {

namespace gcir = events::gcir;
using events::ClientInitResponseOptions;
using events::GCIRResponseFormat;

constexpr const char* kSpecStoreReadFailure = "Failed to acquire read lock for spec store data";

class OrderedLookup final : public eval::ValueLookup {
 public:
  explicit OrderedLookup(const OrderedDynamicValueMap* m) : m_(m) {}
  // A null map is a valid source that knows no key, so an environment nobody set needs no special
  // case.
  const DynamicValue* find(std::string_view key) const override { return m_ ? m_->get(key) : nullptr; }

 private:
  const OrderedDynamicValueMap* m_;
};

class PlainLookup final : public eval::ValueLookup {
 public:
  explicit PlainLookup(const DynamicValueMap* m) : m_(m) {}
  const DynamicValue* find(std::string_view key) const override { return m_ ? map_get(*m_, key) : nullptr; }

 private:
  const DynamicValueMap* m_;
};

// The user as the response's evaluations see it, and the context over it.
struct GcirEvaluatorContext {
  // The members chain by address: `env` holds the raw pointer of `env_map`, `user_view` the
  // addresses of `env` and `global`, and `ctx` is built over `user_view`. Declaration order is
  // construction order, so it must stay as it is, and the object has to remain where it was built,
  // because a copy would still point into its source.
  GcirEvaluatorContext(const TavriloUser& user, std::shared_ptr<const OrderedDynamicValueMap> environment,
                       const DynamicValueMap* globals, const specs::SpecsResponseFull& specs,
                       eval::EvaluatorHashCache& hashing)
      : env_map(std::move(environment)),
        env(env_map.get()),
        global(globals),
        user_view{&user.data(), &env, &global},
        ctx(user_view, specs, hashing) {}
  std::shared_ptr<const OrderedDynamicValueMap> env_map;
  OrderedLookup env;
  PlainLookup global;
  eval::EvaluationUser user_view;
  eval::EvaluatorContext ctx;
};

// A function-local static is built once, even with racing first callers, and the reference stays
// good for later calls. It lets the builders run when a snapshot carries no values.
const specs::SpecsResponseFull& no_specs() {
  static const specs::SpecsResponseFull blank = specs::SpecsResponseFull::blank();
  return blank;
}

// Builds with `build`, falls back to the empty response on an error, writes.
// `ok` tells whether both the build and the writing succeeded.
template <class Response, class Build>
std::string build_and_write(Build&& build, const events::TavriloUserLoggable& user,
                            const std::function<void(const TavriloErr&)>& report, bool& ok) {
  // A failed build leaves `ok` false yet still returns text: the serialised empty response for the
  // user. A failed write returns an empty string instead, so callers can tell the two apart by the
  // text.
  Result<Response> built = build();
  ok = built.ok();
  std::optional<Response> empty;
  if (!ok) {
    report(TavriloErr::GCIRError(built.error().to_string()));
    empty = Response::empty(user);
  }
  // `empty` is engaged exactly when `ok` is false, so both arms dereference a present value.
  Result<std::string> text = ok ? built.value().serialize() : empty->serialize();
  if (!text.ok()) {
    ok = false;
    return {};
  }
  return std::move(text.value());
}

}  // namespace

std::string Tavrilo::get_client_initialize_response(const TavriloUser& user,
                                                    const ClientInitResponseOptions& options) {
  auto guard = start_api_call_diagnostics(KeyType::GetClientInitializeResponse, "");
  restart_background_tasks_if_forked();
  check_user_sdk_version(user, unix_now_ms());
  auto report = [this](const TavriloErr& err) { report_error(err); };
  // `snap` has to stay in scope until the response is written: `specs` and `ctx.id_lists` point
  // into what it holds.
  const eval::SpecsSnapshot snap = spec_store_->read();
  if (!snap) {
    report(TavriloErr::LockFailure(kSpecStoreReadFailure));
    events::finish_api_call_diagnostics(eval_ops_.get(), std::move(guard), false);
    return {};
  }
  const specs::SpecsResponseFull& specs = snap->values ? *snap->values : no_specs();
  const std::optional<DynamicValue> app = gcir::resolve_target_app_id(options, specs);
  GcirEvaluatorContext call(user, loggable_environment(), loggable_globals_.get(), specs, *hashing_);
  eval::EvaluatorContext& ctx = call.ctx;
  ctx.id_lists = snap->id_lists.get();
  // Points at the local `app`, which therefore has to outlive the evaluations.
  ctx.app_id = app ? &*app : nullptr;
  // An unset option counts as false, so local overrides shape the response only on request.
  ctx.override_adapter = options.include_local_overrides.value_or(false) ? override_adapter().get() : nullptr;
  ctx.disable_exposure_logging = true;
  ctx.use_third_party_ua_parser = options_->use_third_party_ua_parser.value_or(false);
  const gcir::GcirContext gc(loggable_user(user));

  bool ok = false;
  std::string text;
  // Each case names its response type explicitly, since the type decides which empty response
  // stands in when the build fails; no format means `Initialize`.
  switch (options.response_format.value_or(GCIRResponseFormat::Initialize)) {
    case GCIRResponseFormat::InitializeWithSecondaryExposureMapping:
      text = build_and_write<events::InitializeEvaluationsResponse>(
          [&] { return gcir::build_initialize_evaluations_response(ctx, options, gc); }, gc.user, report, ok);
      break;
    case GCIRResponseFormat::InitializeV2:
      text = build_and_write<events::InitializeV2Response>(
          [&] { return gcir::build_initialize_v2_response(ctx, options, gc); }, gc.user, report, ok);
      break;
    case GCIRResponseFormat::Initialize:
      text = build_and_write<events::InitializeResponse>(
          [&] { return gcir::build_initialize_response(ctx, options, gc); }, gc.user, report, ok);
      break;
  }
  // `ok` is false here after a fallback too, so diagnostics record a failure even when the caller
  // receives text.
  events::finish_api_call_diagnostics(eval_ops_.get(), std::move(guard), ok);
  return text;
}

std::string Tavrilo::get_client_initialize_response_with_defaults(const TavriloUser& user) {
  ClientInitResponseOptions options;
  options.include_local_overrides = false;
  options.remove_id_type = false;
  options.remove_default_value_gates = false;
  options.remove_experiments_in_layers = false;
  options.hash_algorithm = HashAlgorithm::Djb2;
  std::string text = get_client_initialize_response(user, options);
  if (!text.empty()) return text;
  // Only a missed specs lock (or a failed write) gets here; the default form
  // still answers with the empty response for the user.
  Result<std::string> empty = events::InitializeResponse::empty(loggable_user(user)).serialize();
  // A second failed write gives the empty string, the last resort.
  return empty.ok() ? std::move(empty.value()) : std::string();
}

}  // namespace tavrilo
