/*
 * Turns a BindingError into a JavaScript Error. The status picks the text of the error's code and
 * the reason becomes its message; to_js builds the object, and throw_js throws it unless an
 * exception is already on its way.
 */
#include "binding_error.h"

#include <array>

namespace tavrilo::napi {

namespace {

// Indexed by napi_status (napi_ok .. napi_no_external_buffers_allowed).
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArraybufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

}  // namespace

std::string_view BindingError::status_name() const {
  // The range check comes first because the constructor maps foreign statuses to 1024: 1 gives
  // "InvalidArg", 1024 gives "Unknown".
  if (status_ >= 0 && status_ < static_cast<int>(kStatusNames.size())) return kStatusNames[status_];
  return "Unknown";
}

napi_value BindingError::to_js(napi_env env) const {
  const std::string_view name = status_name();
  napi_value code = nullptr;
  napi_value msg = nullptr;
  napi_value err = nullptr;
  // Stops at the first call that fails; the null result tells the caller that there is no Error
  // object.
  if (napi_create_string_utf8(env, name.data(), name.size(), &code) != napi_ok ||
      napi_create_string_utf8(env, reason_.data(), reason_.size(), &msg) != napi_ok ||
      napi_create_error(env, code, msg, &err) != napi_ok) {
    return nullptr;
  }
  return err;
}

void BindingError::throw_js(napi_env env) const {
  // JavaScript that threw on the way (a getter, an iterator) keeps its own exception.
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
  napi_value err = to_js(env);
  if (err == nullptr) {
    // Fallback without a code, so that the reason still reaches JavaScript.
    napi_throw_error(env, nullptr, reason_.c_str());
    return;
  }
  napi_throw(env, err);
}

}  // namespace tavrilo::napi
