/*
 * Resolves names to values held in the user's record, its attribute maps and the maps the client
 * adds. The public getters pair each name as written with its lower-cased form and pass both down
 * to the helpers, which try the sources in a fixed order and return the first hit. Results are
 * borrowed pointers, null when no source has the name.
 */
#include "eval/user_values.h"

#include <string>

#include "base/ascii.h"
#include "eval/operand.h"

namespace tavrilo::eval {

namespace {

// Only the requested name is folded: "Plan" asks for "Plan", then "plan", but not "PLAN". A name
// already in lower case is looked up once.
const DynamicValue* find_in(const ValueLookup* map, std::string_view exact, std::string_view lower) {
  if (!map) return nullptr;
  if (const DynamicValue* v = map->find(exact)) return v;
  return lower != exact ? map->find(lower) : nullptr;
}

const DynamicValue* find_in(const UserMap& map, std::string_view exact, std::string_view lower) {
  if (!map) return nullptr;
  if (const DynamicValue* v = map->get(exact)) return v;
  return lower != exact ? map->get(lower) : nullptr;
}

const DynamicValue* opt(const UserValue& v) { return v ? &*v : nullptr; }

// The record's own field for a lower-cased name.
const DynamicValue* builtin_field(const UserData& u, std::string_view lower) {
  if (lower == "userid" || lower == "user_id") return opt(u.user_id);
  if (lower == "email") return opt(u.email);
  if (lower == "ip" || lower == "ipaddress" || lower == "ip_address") return opt(u.ip);
  if (lower == "useragent" || lower == "user_agent") return opt(u.user_agent);
  if (lower == "country") return opt(u.country);
  if (lower == "locale") return opt(u.locale);
  if (lower == "appversion" || lower == "app_version") return opt(u.app_version);
  return nullptr;
}

const DynamicValue* user_field(const EvaluationUser& u, std::string_view exact, std::string_view lower) {
  if (u.data) {
    // An unset built-in field yields null and falls through, so "email" can still be answered by a
    // custom field, while a set one hides it.
    if (const DynamicValue* v = builtin_field(*u.data, lower)) return v;
    if (const DynamicValue* v = find_in(u.data->custom, exact, lower)) return v;
    if (const DynamicValue* v = find_in(u.data->private_attributes, exact, lower)) return v;
  }
  return find_in(u.global_custom, exact, lower);
}

const DynamicValue* unit_id(const EvaluationUser& u, std::string_view exact, std::string_view lower) {
  if (!u.data) return nullptr;
  // Returns even when the user ID is unset, without trying custom_ids. The spelling "user_id" does
  // not match here and is looked up as a custom ID type.
  if (lower == "userid") return opt(u.data->user_id);
  return find_in(u.data->custom_ids, exact, lower);
}

}  // namespace

const DynamicValue* get_unit_id(const EvaluationUser& user, const DynamicString& id_type) {
  return unit_id(user, id_type.value.as_str(), id_type.lowercase_value.as_str());
}

const DynamicValue* get_unit_id(const EvaluationUser& user, std::string_view id_type) {
  // The lower-cased temporary lives until this full expression ends, which covers the whole
  // lookup.
  return unit_id(user, id_type, ascii_lower(id_type));
}

const DynamicValue* get_user_field(const EvaluationUser& user, const DynamicString& field) {
  return user_field(user, field.value.as_str(), field.lowercase_value.as_str());
}

const DynamicValue* get_user_field(const EvaluationUser& user, std::string_view field) {
  return user_field(user, field, ascii_lower(field));
}

const DynamicValue* get_environment_field(const EvaluationUser& user, const DynamicString& field) {
  const std::string_view exact = field.value.as_str();
  const std::string_view lower = field.lowercase_value.as_str();
  if (user.data) {
    if (const DynamicValue* v = find_in(user.data->tavrilo_environment, exact, lower)) return v;
  }
  return find_in(user.environment, exact, lower);
}

std::vector<std::string_view> user_override_ids(const EvaluationUser& user) {
  std::vector<std::string_view> ids;
  auto add = [&](const DynamicValue* v) {
    // Values without text are skipped, and equal IDs are kept as duplicates.
    if (const auto s = v ? dv_text(*v) : std::nullopt) ids.push_back(*s);
  };
  if (!user.data) return ids;
  add(opt(user.data->user_id));
  if (user.data->custom_ids) {
    for (const auto& e : *user.data->custom_ids) add(&e.value);
  }
  return ids;
}

}  // namespace tavrilo::eval
