// The user as one evaluation sees it, and the lookups of its fields.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "evaluation/id_lists.h"
#include "specs_response/model_types.h"

namespace tavrilo::eval {

using tavrilo::DynamicString;
using tavrilo::DynamicValue;

// A text-keyed map of values (custom fields, custom IDs, environments).
class ValueLookup {
 public:
  virtual ~ValueLookup() = default;
  [[nodiscard]] virtual const DynamicValue* find(std::string_view key) const = 0;
  // Every value in the map's order.
  virtual void for_each(const std::function<void(std::string_view key, const DynamicValue& value)>& fn) const = 0;
};

// The per-call user: the application's record plus what the client adds.
// Every pointer may be null (absent); all are borrowed for the call.
struct EvaluationUser {
  const DynamicValue* user_id = nullptr;
  const ValueLookup* custom_ids = nullptr;
  const DynamicValue* email = nullptr;
  const DynamicValue* ip = nullptr;
  const DynamicValue* user_agent = nullptr;
  const DynamicValue* country = nullptr;
  const DynamicValue* locale = nullptr;
  const DynamicValue* app_version = nullptr;
  const ValueLookup* user_environment = nullptr;
  const ValueLookup* private_attributes = nullptr;
  const ValueLookup* custom = nullptr;
  const IdListLookups* id_list_lookups = nullptr;
  const ValueLookup* environment = nullptr;    // the options' environment
  const ValueLookup* global_custom = nullptr;  // the options' global custom fields
};

// The unit id for an id type: userID for "userID" (any case), else the
// custom ID of that type (exact, then lower-cased). None when absent.
[[nodiscard]] const DynamicValue* get_unit_id(const EvaluationUser& user, const DynamicString& id_type);
[[nodiscard]] const DynamicValue* get_unit_id(const EvaluationUser& user, std::string_view id_type);

// A user field by name: the record's own fields (userID, email, ip,
// userAgent, country, locale, appVersion, under their usual spellings, any
// case), then custom, then private attributes, then the global custom
// fields; each map exact first, then lower-cased.
[[nodiscard]] const DynamicValue* get_user_field(const EvaluationUser& user, const DynamicString& field);
[[nodiscard]] const DynamicValue* get_user_field(const EvaluationUser& user, std::string_view field);

// An environment field: the user's own environment, then the options'.
[[nodiscard]] const DynamicValue* get_environment_field(const EvaluationUser& user, const DynamicString& field);

// The enrichment result of the user, when one was stored.
[[nodiscard]] inline const IdListLookups* user_id_list_lookups(const EvaluationUser& user) {
  return user.id_list_lookups;
}

// The IDs a local override may target: userID, then every custom ID in order.
[[nodiscard]] std::vector<std::string_view> user_override_ids(const EvaluationUser& user);

}  // namespace tavrilo::eval
