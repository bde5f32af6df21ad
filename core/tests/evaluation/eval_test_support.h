// Building specs from JSON and users from a few fields, for evaluator tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eval/evaluator.h"
#include "eval/operand.h"
#include "specs/specs_response.h"

namespace tavrilo::eval::testing {

// True when DynamicValue satisfies HasViews. Tests that need a user value read as text check this
// and skip that part when it is false.
inline constexpr bool kValuesHaveViews = HasViews<DynamicValue>;

// Scans entries in insertion order, so after two puts of the same key find() still returns the
// first value. The returned pointer points into the vector, and a later put() may reallocate it
// away.
class MapLookup final : public ValueLookup {
 public:
  void put(std::string key, DynamicValue v) { entries_.emplace_back(std::move(key), std::move(v)); }
  const DynamicValue* find(std::string_view key) const override {
    for (const auto& [k, v] : entries_) {
      if (k == key) return &v;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string, DynamicValue>> entries_;
};

// A user record from JSON: {"userID": ..., "email": ..., "custom": {...}, "customIDs": {...}, ...}.
inline UserData user_data_from(const nlohmann::ordered_json& j) {
  UserData d;
  // An absent key leaves the slot as UserData made it, while a key holding JSON null is still
  // converted and assigned.
  auto one = [&](const char* key, UserValue& slot) {
    if (j.contains(key)) slot = DynamicValue::from_json_value(j[key]);
  };
  one("userID", d.user_id);
  one("email", d.email);
  one("ip", d.ip);
  one("userAgent", d.user_agent);
  one("country", d.country);
  one("locale", d.locale);
  one("appVersion", d.app_version);
  auto map = [&](const char* key, UserMap& slot) {
    if (!j.contains(key)) return;
    // Engaged before the loop so that an empty object gives a present but empty map, which differs
    // from an absent key.
    slot.emplace();
    for (auto it = j[key].begin(); it != j[key].end(); ++it) {
      (void)slot->insert(it.key(), DynamicValue::from_json_value(*it));
    }
  };
  map("customIDs", d.custom_ids);
  map("custom", d.custom);
  map("privateAttributes", d.private_attributes);
  map("tavriloEnvironment", d.tavrilo_environment);
  return d;
}

// Owns the record that its EvaluationUser points to. A copy would still point at the source's
// data_, so copying is deleted, which also rules out moves. The reference from get() is good only
// while this object lives.
class TestUser {
 public:
  explicit TestUser(const nlohmann::ordered_json& j) : data_(user_data_from(j)) { user_.data = &data_; }
  TestUser(const TestUser&) = delete;
  const EvaluationUser& get() const { return user_; }

 private:
  UserData data_;
  EvaluationUser user_;
};

// A specs response from JSON text; the required top-level keys default to empty.
inline std::shared_ptr<const specs::SpecsResponseFull> specs_from(nlohmann::ordered_json j) {
  for (const char* key : {"feature_gates", "dynamic_configs", "layer_configs", "condition_map", "experiment_to_layer"}) {
    if (!j.contains(key)) j[key] = nlohmann::ordered_json::object();
  }
  if (!j.contains("has_updates")) j["has_updates"] = true;
  if (!j.contains("time")) j["time"] = 1;
  auto r = specs::SpecsResponseFull::deserialize_json_text(j.dump());
  // EXPECT is used because ASSERT returns without a value and would not compile here. On failure
  // the caller gets an empty response, so it can still dereference the pointer.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  if (!r.ok()) return std::make_shared<const specs::SpecsResponseFull>();
  return std::make_shared<const specs::SpecsResponseFull>(std::move(r.value()));
}

// A rule in JSON with the usual defaults.
inline nlohmann::ordered_json rule(std::string id, double pass, nlohmann::ordered_json conditions,
                                   nlohmann::ordered_json ret = true) {
  // The id also serves as the name. The pass percentage runs from 0 to 100 and may have decimals,
  // such as 71.48.
  return {{"name", id}, {"passPercentage", pass}, {"returnValue", ret}, {"id", id},
          {"conditions", std::move(conditions)}, {"idType", "userID"}};
}

// The salt is fixed, so a test can work out a user's bucket in advance from text such as
// "spec_salt.rule_salt.user-1".
inline nlohmann::ordered_json spec(nlohmann::ordered_json rules, nlohmann::ordered_json default_value = false,
                                   bool enabled = true, std::string entity = "feature_gate") {
  return {{"type", entity}, {"salt", "spec_salt"}, {"defaultValue", std::move(default_value)},
          {"enabled", enabled}, {"rules", std::move(rules)}, {"idType", "userID"}, {"entity", entity}};
}

// Keeps list order and repeats, so one string comparison checks both. A single entry reads
// "public_gate:true:r_public".
inline std::string exposures_text(const std::vector<SecondaryExposure>& list) {
  std::string out;
  for (const auto& e : list) {
    if (!out.empty()) out += ",";
    out += std::string(e.gate.as_str()) + ":" + std::string(e.gate_value.as_str()) + ":" +
           std::string(e.rule_id.as_str());
  }
  return out;
}

// "none" means no value was set; a JSON null that was set would print as "null".
inline std::string value_text(const EvaluatorResult& r) {
  if (!r.json_value) return "none";
  return r.json_value->to_json_value().dump();
}

}  // namespace tavrilo::eval::testing
