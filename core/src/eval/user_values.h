// The user as one evaluation sees it, and the lookups of its fields.
#pragma once

#include <string_view>
#include <vector>

#include "eval/id_lists.h"
#include "specs/model_types.h"
#include "values/user_data.h"

namespace tavrilo::eval {

using tavrilo::DynamicString;
using tavrilo::DynamicValue;

// Text-keyed values the client adds to every user (the options'
// environment and global custom fields).
class ValueLookup {
 public:
  virtual ~ValueLookup() = default;
  [[nodiscard]] virtual const DynamicValue* find(std::string_view key) const = 0;
};

// The per-call user: the application's record plus what the client adds.
// Everything is borrowed for the call; the lookups may be null.
struct EvaluationUser {
  const UserData* data = nullptr;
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
[[nodiscard]] inline const IdListMemberships* user_id_list_memberships(const EvaluationUser& user) {
  return user.data && user.data->id_list_memberships ? &*user.data->id_list_memberships : nullptr;
}

// The IDs a local override may target: userID, then every custom ID in order.
[[nodiscard]] std::vector<std::string_view> user_override_ids(const EvaluationUser& user);

}  // namespace tavrilo::eval
