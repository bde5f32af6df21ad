// Users and values for event tests.
#pragma once

#include <memory>
#include <string>

#include "events/user_loggable.h"
#include "events/http_event_logging_adapter.h"
#include "values/options.h"
#include "values/user.h"

namespace tavrilo::events::testing {

inline TavriloUser user_with_id(const std::string& id) {
  UserData d;
  d.user_id = DynamicValue::from_str(id);
  return TavriloUser::from_user_data(std::move(d));
}

inline TavriloUserLoggable loggable(const std::string& id) {
  return TavriloUserLoggable(user_with_id(id), nullptr, nullptr);
}

// The HTTP adapter as the client builds it, posting to `url`.
inline std::shared_ptr<TavriloHttpEventLoggingAdapter> http_event_adapter(const std::string& url) {
  TavriloOptions options;
  options.log_event_url = url;
  return std::make_shared<TavriloHttpEventLoggingAdapter>("secret-event-tests", &options);
}

}  // namespace tavrilo::events::testing
