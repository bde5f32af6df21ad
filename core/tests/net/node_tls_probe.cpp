// A test-only Node addon: one HTTPS exchange through the HTTP provider from
// inside a Node process, where the process already carries Node's own TLS,
// zlib and brotli symbols.
#include <node_api.h>

#include <string>

#include <nlohmann/json.hpp>

#include "net/http/http_provider.h"
#include "runtime/runtime.h"

namespace {

std::string arg_text(napi_env env, napi_value v) {
  size_t len = 0;
  napi_get_value_string_utf8(env, v, nullptr, 0, &len);
  std::string s(len, '\0');
  napi_get_value_string_utf8(env, v, s.data(), len + 1, &len);
  return s;
}

// get(url, extraCaPem) -> JSON text {status, error, body, headers}
napi_value Get(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  tavrilo::net::RequestArgs req;
  req.url = arg_text(env, argv[0]);
  if (argc > 1) {
    std::string ca = arg_text(env, argv[1]);
    if (!ca.empty()) req.ca_cert = ca;
  }
  auto provider = tavrilo::net::NetworkProviderHttp::get_default();
  tavrilo::net::Response r = tavrilo::block_on(provider->send(tavrilo::net::HttpMethod::Get, req));
  nlohmann::json out = nlohmann::json::object();
  out["status"] = r.status_code ? nlohmann::json(*r.status_code) : nlohmann::json(nullptr);
  out["error"] = r.error ? nlohmann::json(*r.error) : nlohmann::json(nullptr);
  if (r.data) {
    std::string body;
    if (r.data->read_all(body).ok()) out["body"] = body;
  }
  if (r.headers) out["headers"] = *r.headers;
  std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  napi_value result;
  napi_create_string_utf8(env, text.data(), text.size(), &result);
  return result;
}

napi_value Init(napi_env env, napi_value exports) {
  napi_value fn;
  napi_create_function(env, "get", NAPI_AUTO_LENGTH, Get, nullptr, &fn);
  napi_set_named_property(env, exports, "get", fn);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
