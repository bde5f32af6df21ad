/*
 * Offers JavaScript a client class whose constructor checks its arguments and then refuses. A call
 * goes through the `new` check, the key, the options and the metadata update in that order, and
 * ends in an error on every path, so no instance is handed out.
 */
#include "tavrilo_napi.h"

#include <optional>
#include <string>

#include "js_values.h"
#include "output_logger.h"
#include "sdk_metadata_napi.h"
#include "tavrilo_options.h"
#include "tavrilo_options_mapping.h"
#include "tavrilo_options_napi.h"

namespace tavrilo::napi {

namespace {

napi_value construct(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 2));
    if (args.new_target == nullptr) {
      return BindingError::invalid_arg("Class constructor TavriloNapiInternal cannot be invoked without 'new'");
    }
    NAPI_ASSIGN(std::string sdk_key, string_from_js(env, args.argv[0]));
    // Undefined or null options leave `options` empty and `core_options` null; anything else must
    // first pass read_options.
    NAPI_ASSIGN(bool no_options, is_nullish(env, args.argv[1]));
    std::optional<TavriloOptionsNapi> options;
    if (!no_options) {
      NAPI_ASSIGN(options, read_options(env, args.argv[1]));
    }
    if (log_level_enabled(LogLevel::Debug)) log_message("TavriloNapi", LogLevel::Debug, "TavriloNapi new");
    // Comes after the arguments were read, so a call with bad arguments leaves the metadata as it
    // was.
    update_metadata(env);
    std::shared_ptr<TavriloOptions> core_options;
    if (options) core_options = to_core_options(*options);
    // The core client is not part of this build yet: refuse rather than hand out an
    // object whose methods could not work.
    return BindingError::from_reason("The Tavrilo client is not available in this build");
  });
}

}  // namespace

ClassEntry client_class_entry() {
  ClassEntry e{"TavriloNapiInternal", "", {}};
  e.records.push_back({"constructor", construct, nullptr, nullptr, napi_default_jsproperty, true});
  return e;
}

}  // namespace tavrilo::napi
