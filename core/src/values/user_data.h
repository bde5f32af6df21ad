#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "values/dynamic_value.h"
#include "json/json_tree.h"
#include "json/json_writer.h"
#include "values/optional_box.h"
#include "values/ordered_dynamic_value_map.h"

namespace tavrilo {

// Result of forward-proxy enrichment: hashed unit ID to the names of the ID
// lists that hold it.
using IdListMemberships = std::unordered_map<std::string, std::unordered_set<std::string>>;

// A field of the user record: usually absent, so each is boxed and an
// absent one costs a pointer.
using UserValue = OptionalBox<DynamicValue>;
using UserMap = OptionalBox<OrderedDynamicValueMap>;

// What the caller says about the evaluated user. Every field may be absent.
// Fields are released in declaration order.
struct UserData {
  UserValue user_id;                      // userID
  UserMap custom_ids;                     // customIDs
  UserValue email;                        // email
  UserValue ip;                           // ip
  UserValue user_agent;                   // userAgent
  UserValue country;                      // country
  UserValue locale;                       // locale
  UserValue app_version;                  // appVersion
  UserMap tavrilo_environment;            // tavriloEnvironment
  UserMap private_attributes;             // privateAttributes
  UserMap custom;                         // custom
  OptionalBox<IdListMemberships> id_list_memberships;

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
