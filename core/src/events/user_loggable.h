// The form of a user written into events: the shared user record, the
// environment in effect and the options' global custom fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "values/dynamic_value.h"
#include "json/json_writer.h"
#include "values/ordered_dynamic_value_map.h"
#include "values/user.h"

namespace tavrilo {
struct TavriloOptions;
}

namespace tavrilo::events {

class TavriloUserLoggable {
 public:
  TavriloUserLoggable() = default;  // no field set: writes {}
  // Shares the user record; `options_environment` applies when the user has
  // no environment of its own.
  TavriloUserLoggable(const TavriloUser& user, std::shared_ptr<const OrderedDynamicValueMap> options_environment,
                      std::shared_ptr<const DynamicValueMap> global_custom);

  [[nodiscard]] static TavriloUserLoggable empty() { return {}; }
  [[nodiscard]] static TavriloUserLoggable from_user(const TavriloUser& user, const TavriloOptions& options);

  [[nodiscard]] const TavriloUser* user() const { return user_ ? &*user_ : nullptr; }
  [[nodiscard]] const UserData* data() const { return user_ ? &user_->data() : nullptr; }
  [[nodiscard]] const OrderedDynamicValueMap* environment() const;
  [[nodiscard]] const DynamicValueMap* global_custom() const { return global_custom_.get(); }

  void write_json(json::JsonWriter& w) const;
  // Exact byte length of write_json's text.
  [[nodiscard]] uint64_t json_size() const;
  // Cheap estimate used before an exposure becomes an event. The record's
  // part is kept by the user handle the loggable was built from.
  [[nodiscard]] uint64_t estimate_size() const;
  // The same figure worked out afresh from every part.
  [[nodiscard]] uint64_t compute_estimate() const;

 private:

  std::optional<TavriloUser> user_;
  std::shared_ptr<const OrderedDynamicValueMap> environment_;
  std::shared_ptr<const DynamicValueMap> global_custom_;
};

// The options' environment as the map events carry ({"tier": ...}), or null.
[[nodiscard]] std::shared_ptr<const OrderedDynamicValueMap> environment_from_options(const TavriloOptions& options);
// The options' global custom fields as dynamic values, or null.
[[nodiscard]] std::shared_ptr<const DynamicValueMap> global_custom_from_options(const TavriloOptions& options);

}  // namespace tavrilo::events
