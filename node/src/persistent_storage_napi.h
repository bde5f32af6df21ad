// The application's `persistentStorage` object as the core's storage of sticky values.
//
// `save` and `delete` are queued to the JavaScript thread and never waited for, from any
// thread. `load` is answered synchronously by JavaScript: the calling thread blocks until the
// answer arrives, for at most kLoadTimeout. A load asked on the JavaScript thread itself could
// only be answered after that wait ended, so it is refused there at once (logged, none).
// Whatever a member throws is logged and cleared; it never reaches Node.js as an uncaught
// exception.
#pragma once

#include <node_api.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "binding_error.h"
#include "tavrilo/persistent_storage.h"
#include "threadsafe_function.h"

namespace tavrilo::napi {

class PersistentStorageNapi final : public eval::PersistentStorageTrait {
 public:
  static constexpr std::chrono::milliseconds kLoadTimeout{5000};

  // `load`, `save`, `delete` in that order: absent or undefined is "Missing field `...`",
  // null leaves the member off (its operation logs and does nothing), anything else must be a
  // function ("... on PersistentStorageNapi.<member>"). Runs on the JavaScript thread, whose
  // identity it keeps for load's check.
  static Outcome<PersistentStorageNapi> from_js(napi_env env, napi_value value);

  // None on every failure (each logged): no member, the JavaScript thread, a refused call, a
  // throw, no answer within kLoadTimeout, an answer that is not a map of sticky values.
  std::optional<eval::UserPersistedValues> load(const std::string& key) override;
  void save(const std::string& key, const std::string& config_name, const eval::StickyValues& data) override;
  void delete_value(const std::string& key, const std::string& config_name) override;

 private:
  PersistentStorageNapi() = default;
  void queue(const std::optional<ThreadsafeFunction>& fn, const char* member, std::string key,
             std::string config_name, std::optional<json::JsonTree> record);

  std::optional<ThreadsafeFunction> load_, save_, delete_;
  std::thread::id js_thread_;
};

// __internal__testPersistentStorage(storage, action, key?, configName?, value?): one action
// through the adapter on a runtime worker thread.
napi_value test_persistent_storage(napi_env env, napi_callback_info info);

}  // namespace tavrilo::napi
