// Users and values for event tests.
#pragma once

#include <memory>
#include <string>

#include "event_logging/user_loggable.h"
#include "user/tavrilo_user.h"

namespace tavrilo::events::testing {

inline TavriloUser user_with_id(const std::string& id) {
  UserData d;
  d.user_id = DynamicValue::from_str(id);
  return TavriloUser::from_user_data(std::move(d));
}

inline TavriloUserLoggable loggable(const std::string& id) {
  return TavriloUserLoggable(user_with_id(id), nullptr, nullptr);
}

}  // namespace tavrilo::events::testing
