#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "values/dynamic_value.h"
#include "json/json_tree.h"
#include "json/json_writer.h"
#include "values/ordered_dynamic_value_map.h"

namespace tavrilo {

// Result of forward-proxy enrichment: hashed unit ID to the names of the ID
// lists that hold it.
using IdListMemberships = std::unordered_map<std::string, std::unordered_set<std::string>>;

// What the caller says about the evaluated user. Every field may be absent.
// Fields are released in declaration order.
struct UserData {
  std::optional<DynamicValue> user_id;                            // userID
  std::optional<OrderedDynamicValueMap> custom_ids;               // customIDs
  std::optional<DynamicValue> email;                              // email
  std::optional<DynamicValue> ip;                                 // ip
  std::optional<DynamicValue> user_agent;                         // userAgent
  std::optional<DynamicValue> country;                            // country
  std::optional<DynamicValue> locale;                             // locale
  std::optional<DynamicValue> app_version;                        // appVersion
  std::optional<OrderedDynamicValueMap> tavrilo_environment;      // tavriloEnvironment
  std::optional<OrderedDynamicValueMap> private_attributes;       // privateAttributes
  std::optional<OrderedDynamicValueMap> custom;                   // custom
  std::optional<IdListMemberships> id_list_memberships;

  UserData() = default;
  UserData(const UserData&) = default;
  UserData(UserData&&) noexcept = default;
  UserData& operator=(const UserData&) = default;
  UserData& operator=(UserData&&) noexcept = default;
  ~UserData();

  // Deep copy (values and maps cloned, interned strings shared).
  UserData clone() const { return *this; }

  // The JSON form: present fields in the order userID, customIDs, email, ip,
  // userAgent, country, locale, appVersion, tavriloEnvironment, custom;
  // privateAttributes and id_list_memberships are never written.
  void write_json(json::JsonWriter& w) const;
  std::string to_json_text() const;
  json::JsonTree to_json_tree() const;

  friend bool operator==(const UserData& a, const UserData& b);
};

}  // namespace tavrilo
