// The form of a user written into events: the shared user record, the
// environment in effect and the options' global custom fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "event_logging/event_value.h"

namespace tavrilo::events {

// Per-record cache of the identity hashes used by de-duplication keys.
struct UserHashCache {
  UserHashCache() = default;
  UserHashCache(const UserHashCache&) {}  // a copy recomputes
  UserHashCache& operator=(const UserHashCache&) {
    ready.store(false);
    return *this;
  }
  mutable std::atomic<bool> ready{false};
  mutable std::atomic<uint64_t> user_id{0}, stable_id{0}, custom_id_sum{0};
};

// The user fields that events carry, each as its JSON value.
struct LoggableUserFields {
  std::optional<EventValue> user_id;
  std::optional<EventMap> custom_ids;
  std::optional<EventValue> email;
  std::optional<EventValue> ip;
  std::optional<EventValue> user_agent;
  std::optional<EventValue> country;
  std::optional<EventValue> locale;
  std::optional<EventValue> app_version;
  std::optional<EventMap> custom;
  UserHashCache hashes;  // filled on first use; fields must not change after
};

class TavriloUserLoggable {
 public:
  TavriloUserLoggable() = default;  // no field set: writes {}
  TavriloUserLoggable(std::shared_ptr<const LoggableUserFields> user,
                      std::shared_ptr<const EventMap> environment,
                      std::shared_ptr<const EventMap> global_custom)
      : user_(std::move(user)), environment_(std::move(environment)), global_custom_(std::move(global_custom)) {}

  [[nodiscard]] static TavriloUserLoggable empty() { return {}; }

  [[nodiscard]] const LoggableUserFields* fields() const { return user_.get(); }
  [[nodiscard]] const EventMap* environment() const { return environment_.get(); }
  [[nodiscard]] const EventMap* global_custom() const { return global_custom_.get(); }

  // Exact byte length of the user object's compact JSON.
  [[nodiscard]] uint64_t json_size() const;
  void append_json(std::string& out) const;
  // Cheap upper-bound-ish estimate used before an exposure becomes an event.
  [[nodiscard]] uint64_t estimate_size() const;

 private:
  std::shared_ptr<const LoggableUserFields> user_;
  std::shared_ptr<const EventMap> environment_;
  std::shared_ptr<const EventMap> global_custom_;
};

}  // namespace tavrilo::events
