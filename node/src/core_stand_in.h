// Local stand-ins for the core's value and user records, used until the core's own
// headers exist. Kept to the few operations the binding calls.
#ifndef TAVRILO_NODE_CORE_STAND_IN_H_
#define TAVRILO_NODE_CORE_STAND_IN_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_tree.h"
#include "output_logger.h"

namespace tavrilo::napi {

using Json = json::JsonTree;

class DynamicValue {
 public:
  Json json_value;

  DynamicValue() = default;  // null

  static DynamicValue from_json_value(Json j) {
    DynamicValue v;
    if (j.is_string()) {
      v.text_ = j.get<std::string>();
    } else if (j.is_number_float()) {
      v.text_ = format_double(j.get<double>());
    } else if (j.is_number()) {
      v.text_ = j.dump();
    }
    v.json_value = std::move(j);
    return v;
  }
  static DynamicValue from_owned_string(std::string s) { return from_json_value(Json(std::move(s))); }
  static DynamicValue from_f64(double d) {
    if (!std::isfinite(d)) return DynamicValue();
    return from_json_value(Json(d));
  }

  // Text view: present for strings and numbers.
  std::optional<std::string_view> string_view() const {
    if (!text_) return std::nullopt;
    return std::string_view(*text_);
  }

 private:
  static std::string format_double(double d) {
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
      return std::to_string(static_cast<int64_t>(d));
    }
    return Json(d).dump();
  }

  std::optional<std::string> text_;
};

// Insertion-ordered map; an unset map (nullopt) differs from an empty one.
using DynamicMap = std::vector<std::pair<std::string, DynamicValue>>;

struct UserData {
  std::optional<DynamicValue> user_id, email, ip, user_agent, country, locale, app_version;
  std::optional<DynamicMap> custom_ids, tavrilo_environment, custom, private_attributes;
};

struct TavriloUser {
  std::shared_ptr<UserData> data;
  std::string sdk_version;

  static TavriloUser from_user_data(UserData d) {
    return {std::make_shared<UserData>(std::move(d)), "0.1.0"};
  }
  // Copy-on-write: the only holder changes in place, others copy first.
  UserData& make_mut() {
    if (data.use_count() != 1) data = std::make_shared<UserData>(*data);
    return *data;
  }
};

}  // namespace tavrilo::napi

#endif  // TAVRILO_NODE_CORE_STAND_IN_H_
