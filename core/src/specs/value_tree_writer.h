// Writes the specs model into JSON value trees (objects keep insertion
// order): the whole response, and the spec, rule, parameter and trigger
// records that other writers share. Optional members are left out or
// written as null as each record's member order says; floats that are not
// finite become null; a "true"/"false" DynamicString becomes a boolean.
#pragma once

#include <optional>
#include <string_view>

#include "specs/records.h"
#include "specs/specs_response.h"

namespace tavrilo::specs {

// Building a tree cannot fail: the records hold only strings, numbers,
// booleans, lists and string-keyed maps.
[[nodiscard]] ordered_json serialize_value_tree(const SpecsResponseFull& response);
// Only the settings (the fields of a SpecsResponsePartial), in the same order:
// what carrying the current specs over needs, without writing every spec.
[[nodiscard]] ordered_json serialize_partial_value_tree(const SpecsResponseFull& response);

[[nodiscard]] ordered_json spec_value_tree(const Spec& spec);
[[nodiscard]] ordered_json rule_value_tree(const Rule& rule);
[[nodiscard]] ordered_json parameter_value_tree(const Parameter& parameter);
[[nodiscard]] ordered_json condition_value_tree(const Condition& condition);
[[nodiscard]] ordered_json parameter_store_value_tree(const ParameterStore& store);
// Adds `key` with an object of spec name to spec object.
void add_specs_value_tree(ordered_json& object, std::string_view key, const SpecsHashMap& specs);
// Adds `key` with an object of name to trigger object, or null when absent.
void add_triggers_value_tree(ordered_json& object, std::string_view key,
                             const std::optional<SessionReplayTriggerMap>& triggers);

[[nodiscard]] ordered_json dynamic_string_value(const DynamicString& s);
[[nodiscard]] ordered_json returnable_value(const DynamicReturnable& r);

}  // namespace tavrilo::specs
