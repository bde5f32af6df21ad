/*
 * Exposes two JavaScript classes through which users get their ID-list memberships from a forward
 * proxy. A static `create` makes the native provider and wraps it in a tagged object; the
 * builder's constructor checks that tag and takes a share of the provider with a copy of the user.
 * Each `build` copies both again on the JavaScript thread and starts a coroutine that works
 * without a napi_env. Its result comes back as a step that takes an env and makes the settled
 * value. `define_forward_proxy_classes` has to run before `create`, which fetches the provider's
 * constructor from the module data.
 */
#include "forward_proxy_napi.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "js_values.h"
#include "napi_class.h"
#include "tavrilo/user_enrichment.h"
#include "promise_work.h"
#include "user_napi.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kProviderClass = "ForwardProxyUserEnrichmentProvider";
constexpr const char* kBuilderClass = "TavriloFPUserBuilder";
constexpr const char* kOptions = "ForwardProxyEnrichmentOptionsNapi";
constexpr const char* kNamespace = "experimental";

// Each tag marks one wrapped native type and must stay different from the other: `tagged` casts
// the unwrapped pointer on the strength of the tag alone.
constexpr napi_type_tag kProviderTypeTag = {0x3b7f1c29a4d86e05ULL, 0xc2e95a7130b4df68ULL};
constexpr napi_type_tag kBuilderTypeTag = {0x8e24d6f05a13c9b7ULL, 0x1f6a3ce8947b20d5ULL};

// Holds a share rather than the provider itself, so builders and running builds keep it alive
// after this object is collected.
struct ForwardProxyUserEnrichmentProviderNapi {
  std::shared_ptr<net::ForwardProxyEnrichmentProvider> provider;
};

// Fixed at construction; each build works on its own copy of the user.
struct TavriloFPUserBuilderNapi {
  UserData user;
  std::shared_ptr<const net::UserEnrichmentProvider> provider;
};

// Set while `create` instantiates the provider class, so its constructor stays empty.
thread_local bool creating_provider = false;

template <class T>
void finalize(napi_env, void* data, void*) {
  delete static_cast<T*>(data);
}

// Hands `native` to `object` and marks the object with `tag`, so that `tagged` will accept it
// later. Both steps report a failure with the caller's text.
template <class T>
Status wrap_tagged(napi_env env, napi_value object, std::unique_ptr<T> native, const napi_type_tag& tag,
                   const std::string& failure) {
  if (napi_status st = napi_wrap(env, object, native.get(), finalize<T>, nullptr, nullptr); st != napi_ok) {
    return BindingError(st, failure);
  }
  // From here the object owns the pointer and `finalize<T>` deletes it, so it must leave the
  // unique_ptr even if tagging fails next; otherwise it would be deleted twice.
  native.release();
  return check(napi_type_tag_object(env, object, &tag), failure);
}

// The native object behind `value` when it carries `tag`; a failure with an empty reason otherwise.
template <class T>
Outcome<T*> tagged(napi_env env, napi_value value, const napi_type_tag& tag) {
  NAPI_ASSIGN(napi_valuetype type, type_of(env, value));
  if (type != napi_object) return BindingError(napi_invalid_arg, "");
  bool has_tag = false;
  if (napi_status st = napi_check_object_type_tag(env, value, &tag, &has_tag); st != napi_ok) {
    return BindingError(st, "");
  }
  // The tag is checked before unwrapping: napi_unwrap gives a bare void*, and the cast below would
  // accept another class's object.
  if (!has_tag) return BindingError(napi_invalid_arg, "");
  void* native = nullptr;
  if (napi_status st = napi_unwrap(env, value, &native); st != napi_ok) return BindingError(st, "");
  if (native == nullptr) return BindingError::from_reason("referenced ptr is null");
  return static_cast<T*>(native);
}

// Only `url` is required. The keys are read in turn and the first failure ends the reading, so
// with both a bad `timeoutMs` and a bad `retries` the caller hears of `timeoutMs`.
Outcome<net::ForwardProxyEnrichmentOptions> read_options(napi_env env, napi_value object) {
  net::ForwardProxyEnrichmentOptions o;
  NAPI_ASSIGN_ON(std::optional<std::string> url, read_optional_string_property(env, object, "url"), kOptions, "url");
  if (!url) return BindingError::missing_field("url");
  o.url = std::move(*url);
  NAPI_ASSIGN_ON(o.timeout_ms, read_optional_i64_property(env, object, "timeoutMs"), kOptions, "timeoutMs");
  NAPI_ASSIGN_ON(o.retries, read_optional_u32_property(env, object, "retries"), kOptions, "retries");
  NAPI_ASSIGN_ON(o.proxy_config, read_proxy_config(env, object), kOptions, "proxyConfig");
  return o;
}

// Lets construction through only while `create_provider` holds `creating_provider` true; `new`
// from a script gets the error.
napi_value construct_provider(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 0));
    if (creating_provider) return args.this_arg;
    return BindingError::from_reason("Class contains no `constructor`, can not new it!");
  });
}

napi_value create_provider(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 2));
    NAPI_ASSIGN(std::string sdk_key, string_from_js(env, args.argv[0]));
    NAPI_ASSIGN(net::ForwardProxyEnrichmentOptions options, read_options(env, args.argv[1]));
    // Made before the JavaScript instance, so a failure here leaves no object that wraps nothing.
    Result<std::shared_ptr<net::ForwardProxyEnrichmentProvider>> provider =
        net::ForwardProxyEnrichmentProvider::create(sdk_key, options);
    if (!provider.ok()) return BindingError::from_reason(provider.error().to_string());

    ModuleData* data = module_data(env);
    napi_value constructor = nullptr;
    if (data == nullptr || data->forward_proxy_provider_constructor == nullptr ||
        napi_get_reference_value(env, data->forward_proxy_provider_constructor, &constructor) != napi_ok ||
        constructor == nullptr) {
      return BindingError::from_reason(std::string("Failed to get constructor reference of class `") +
                                       kProviderClass + "`");
    }
    napi_value instance = nullptr;
    // The flag goes up for this one synchronous call and down before the status is examined, so a
    // failed construction cannot leave the class open to `new`.
    creating_provider = true;
    napi_status st = napi_new_instance(env, constructor, 0, nullptr, &instance);
    creating_provider = false;
    if (st != napi_ok) return BindingError(st, std::string("Failed to construct class `") + kProviderClass + "`");
    auto native = std::make_unique<ForwardProxyUserEnrichmentProviderNapi>();
    native->provider = std::move(provider).value();
    NAPI_TRY(wrap_tagged(env, instance, std::move(native), kProviderTypeTag,
                         std::string("Failed to wrap native object of class `") + kProviderClass + "`"));
    return instance;
  });
}

napi_value construct_builder(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 2));
    if (args.new_target == nullptr) {
      return BindingError::invalid_arg("Class constructor TavriloFPUserBuilder cannot be invoked without 'new'");
    }
    // Keeps the status from `tagged` but supplies the message, since its type and tag failures
    // carry an empty reason.
    auto provider = tagged<ForwardProxyUserEnrichmentProviderNapi>(env, args.argv[0], kProviderTypeTag);
    if (!provider.ok()) {
      return BindingError(provider.error().status(),
                          "Failed to recover `ForwardProxyUserEnrichmentProviderNapi` type from napi value");
    }
    NAPI_ASSIGN(napi_valuetype user_type, type_of(env, args.argv[1]));
    TavriloUserArgs user_args;
    // Undefined and null both leave `user_args` at its defaults, so a builder can be made without
    // a user.
    if (user_type != napi_undefined && user_type != napi_null) {
      NAPI_ASSIGN(user_args, TavriloUserArgs::from_js(env, args.argv[1]));
    }
    TavriloUser user = user_from_args(user_args);
    auto native = std::make_unique<TavriloFPUserBuilderNapi>();
    native->user = user.data().clone();
    native->provider = provider.value()->provider;
    NAPI_TRY(wrap_tagged(env, args.this_arg, std::move(native), kBuilderTypeTag,
                         std::string("Failed to initialize class `") + kBuilderClass + "`"));
    return args.this_arg;
  });
}

// Off the JavaScript thread: the enrichment request, then the user it answers for.
asio::awaitable<SettleStep> build_fp_user(std::shared_ptr<const net::UserEnrichmentProvider> provider, UserData user) {
  // The lookups below are drawn from this prepared record, and the memberships go back into the
  // same one.
  TavriloUser built = TavriloUser::from_user_data(net::user_for_enrichment(std::move(user)));
  net::EnrichmentResult result = co_await provider->enrich(net::enrichment_lookups(built.data()));
  if (const auto* failure = std::get_if<net::EnrichmentError>(&result)) {
    BindingError error = BindingError::from_reason(failure->to_string());
    // The error is captured by value because the step runs later, with an env, when this
    // coroutine's locals may be gone.
    co_return [error](napi_env) -> Outcome<napi_value> { return error; };
  }
  // Not shared yet, so this changes the record in place.
  built.data_mut().id_list_memberships = std::move(std::get<IdListMemberships>(result));
  co_return [built](napi_env env) -> Outcome<napi_value> { return tavrilo_user_to_napi_instance(env, built); };
}

napi_value build(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 0));
    auto builder = tagged<TavriloFPUserBuilderNapi>(env, args.this_arg, kBuilderTypeTag);
    if (!builder.ok()) {
      return BindingError(builder.error().status(),
                          "Failed to unwrap exclusive reference of `TavriloFPUserBuilderNapi` type from napi value");
    }
    // Keeps the builder object alive until the promise settles.
    napi_ref keep_alive = nullptr;
    if (napi_status st = napi_create_reference(env, args.this_arg, 1, &keep_alive); st != napi_ok) {
      return BindingError(st, "failed to create napi ref");
    }
    // Copied out before the work starts, so the coroutine never reaches into the builder's native
    // object and a later build starts from an unchanged user.
    std::shared_ptr<const net::UserEnrichmentProvider> provider = builder.value()->provider;
    UserData user = builder.value()->user.clone();
    return spawn_promise_work(
        env, [provider, user]() { return build_fp_user(provider, user); }, keep_alive);
  });
}

ClassEntry builder_class_entry() {
  constexpr auto kMethod = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  ClassEntry e{kBuilderClass, kNamespace, {}};
  e.records.push_back({"build", build, nullptr, nullptr, kMethod, false});
  e.records.push_back({"constructor", construct_builder, nullptr, nullptr, napi_default, true});
  return e;
}

ClassEntry provider_class_entry() {
  ClassEntry e{kProviderClass, kNamespace, {}};
  e.records.push_back({"constructor", construct_provider, nullptr, nullptr, napi_default, true});
  // Static, because a script has no instance to call it on until `create` returns one.
  e.records.push_back({"create", create_provider, nullptr, nullptr, napi_static, false});
  return e;
}

}  // namespace

Status define_forward_proxy_classes(napi_env env, napi_value exports, ModuleData* data) {
  NAPI_ASSIGN(napi_ref builder, define_class(env, exports, builder_class_entry()));
  // Nothing instantiates the builder from native code.
  NAPI_TRY(check(napi_delete_reference(env, builder), "Failed to release the builder's constructor reference"));
  // The reference is kept, unlike the builder's, because `create_provider` needs the constructor
  // for each instance it makes.
  NAPI_ASSIGN(data->forward_proxy_provider_constructor, define_class(env, exports, provider_class_entry()));
  return ok_status();
}

}  // namespace tavrilo::napi
