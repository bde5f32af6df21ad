#include "module_functions.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_capture.h"
#include "data_store_napi.h"
#include "js_adapters_napi.h"
#include "js_values.h"
#include "persistent_storage_napi.h"
#include "napi_class.h"
#include "promise_work.h"

namespace tavrilo::napi {

namespace {

Outcome<std::vector<std::string>> strings_from_js_array(napi_env env, napi_value value) {
  bool is_array = false;
  if (napi_status st = napi_is_array(env, value, &is_array); st != napi_ok) return BindingError(st, "");
  if (!is_array) {
    NAPI_ASSIGN(napi_valuetype type, type_of(env, value));
    return BindingError(napi_array_expected, kind_mismatch("Array", type));
  }
  uint32_t length = 0;
  if (napi_status st = napi_get_array_length(env, value, &length); st != napi_ok) return BindingError(st, "");
  std::vector<std::string> out;
  out.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    if (napi_status st = napi_get_element(env, value, i, &element); st != napi_ok) return BindingError(st, "");
    NAPI_ASSIGN(std::string text, string_from_js(env, element));
    out.push_back(std::move(text));
  }
  return out;
}

uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// tavriloCaptureLogLine(level, parts, sdkKey, stackTrace?)
napi_value capture_log_line_js(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 4));
    NAPI_ASSIGN(std::string level, string_from_js(env, args.argv[0]));
    NAPI_ASSIGN(std::vector<std::string> parts, strings_from_js_array(env, args.argv[1]));
    NAPI_ASSIGN(std::string sdk_key, string_from_js(env, args.argv[2]));
    NAPI_ASSIGN(std::optional<std::string> stack_trace, option_string_from_napi(env, args.argv[3]));
    capture_log_line(level, std::move(parts), sdk_key, std::move(stack_trace), now_ms());
    return js_undefined(env);
  });
}

Outcome<MetricTags> tags_from_js(napi_env env, napi_value value) {
  NAPI_ASSIGN(bool none, is_nullish(env, value));
  if (none) return MetricTags();
  NAPI_ASSIGN(JsMembers members, object_members(env, value));
  std::map<std::string, std::string> tags;
  for (auto& [key, member] : members) {
    NAPI_ASSIGN(std::string text, string_from_js(env, member));
    tags.emplace(std::move(key), std::move(text));
  }
  return MetricTags(std::move(tags));
}

Outcome<napi_value> settle_undefined(napi_env env) { return js_undefined(env); }

// __internal__testObservabilityClient(client, action, metric, value, tags): one call through
// the adapter, name and tags unchanged; resolves once it is queued.
napi_value test_observability_client(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 5));
    NAPI_ASSIGN(ObservabilityClientNapi adapter, ObservabilityClientNapi::from_js(env, args.argv[0]));
    NAPI_ASSIGN(std::string action, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(std::string metric, string_from_js(env, args.argv[2]));
    NAPI_ASSIGN(double value, f64_from_js(env, args.argv[3]));
    NAPI_ASSIGN(MetricTags tags, tags_from_js(env, args.argv[4]));
    auto client = std::make_shared<ObservabilityClientNapi>(std::move(adapter));
    return spawn_promise_work(
        env,
        [client = std::move(client), action, metric, value, tags]() mutable -> asio::awaitable<SettleStep> {
          if (action == "init") {
            client->init();
          } else if (action == "increment") {
            client->increment(metric, value, tags);
          } else if (action == "gauge") {
            client->gauge(metric, value, tags);
          } else if (action == "dist") {
            client->dist(metric, value, tags);
          } else {
            co_return [action](napi_env) -> Outcome<napi_value> {
              return BindingError::from_reason("Invalid action: " + action);
            };
          }
          client.reset();
          co_return settle_undefined;
        },
        nullptr);
  });
}

// __internal__testOutputLogger(logger, action, tag?, message?): one call through the adapter;
// resolves once it is queued.
napi_value test_output_logger(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 4));
    NAPI_ASSIGN(OutputLoggerNapi adapter, OutputLoggerNapi::from_js(env, args.argv[0]));
    NAPI_ASSIGN(std::string action, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(std::optional<std::string> tag, option_string_from_napi(env, args.argv[2]));
    NAPI_ASSIGN(std::optional<std::string> message, option_string_from_napi(env, args.argv[3]));
    auto logger = std::make_shared<OutputLoggerNapi>(std::move(adapter));
    return spawn_promise_work(
        env,
        [logger = std::move(logger), action, tag = tag.value_or("test"),
         message = message.value_or("")]() mutable -> asio::awaitable<SettleStep> {
          if (action == "initialize") {
            logger->initialize();
          } else if (action == "debug") {
            logger->debug(tag, message);
          } else if (action == "info") {
            logger->info(tag, message);
          } else if (action == "warn") {
            logger->warn(tag, message);
          } else if (action == "error") {
            logger->error(tag, message);
          } else if (action == "shutdown") {
            logger->shutdown();
          } else {
            std::fprintf(stderr, "[OutputLoggerNapi] Invalid action: %s\n", action.c_str());
          }
          logger.reset();
          co_return settle_undefined;
        },
        nullptr);
  });
}

Outcome<napi_value> create_function(napi_env env, const char* js_name, napi_callback cb, const char* native_name) {
  napi_value fn = nullptr;
  if (napi_status st = napi_create_function(env, js_name, NAPI_AUTO_LENGTH, cb, nullptr, &fn); st != napi_ok) {
    return BindingError(st, std::string("Failed to register function `") + native_name + "`");
  }
  return fn;
}

}  // namespace

Outcome<napi_value> create_capture_log_line_function(napi_env env) {
  return create_function(env, "tavriloCaptureLogLine", capture_log_line_js, "tavrilo_capture_log_line");
}
Outcome<napi_value> create_test_data_store_function(napi_env env) {
  return create_function(env, "__internal__testDataStore", test_data_store, "test_data_store");
}
Outcome<napi_value> create_test_data_store_feature_function(napi_env env) {
  return create_function(env, "__internal__testDataStoreFeature", test_data_store_feature,
                         "test_data_store_feature");
}
Outcome<napi_value> create_test_output_logger_function(napi_env env) {
  return create_function(env, "__internal__testOutputLogger", test_output_logger, "test_output_logger");
}
Outcome<napi_value> create_test_persistent_storage_function(napi_env env) {
  return create_function(env, "__internal__testPersistentStorage", test_persistent_storage,
                         "test_persistent_storage");
}
Outcome<napi_value> create_test_observability_client_function(napi_env env) {
  return create_function(env, "__internal__testObservabilityClient", test_observability_client,
                         "test_observability_client");
}

}  // namespace tavrilo::napi
