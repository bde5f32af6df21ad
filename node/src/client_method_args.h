// Receiver and positional arguments of a client member, read into a fixed array (no
// allocation, so the per-request members stay cheap). Missing arguments are undefined.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>

#include "binding_error.h"

namespace tavrilo::napi {

template <size_t N>
struct MethodArgs {
  napi_value this_arg = nullptr;
  std::array<napi_value, N> argv{};
  size_t argc = 0;  // as given by the caller, which may be more or fewer than N
  void* data = nullptr;  // the callback's data: &user_by_number for the members hot_paths.js calls
};

// Marks the copies of members that take a user's box number in place of the user.
inline char user_by_number = 0;

template <size_t N>
Outcome<MethodArgs<N>> method_args(napi_env env, napi_callback_info info) {
  MethodArgs<N> args;
  args.argc = N;
  napi_status st =
      napi_get_cb_info(env, info, &args.argc, N == 0 ? nullptr : args.argv.data(), &args.this_arg, &args.data);
  if (st != napi_ok) return BindingError(st, "Failed to read the call's arguments");
  return args;
}

}  // namespace tavrilo::napi
