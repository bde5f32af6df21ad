// The v1 initialize response: every entity evaluated for one user, names
// hashed, each entry carrying its own secondary exposures; and its JSON text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/err.h"
#include "events/initialize_response_build.h"

namespace tavrilo::events {

struct GcirEntryBase {
  InternedString rule_id;
  gcir::ExposureList secondary_exposures;
};

struct GcirGateEntry : GcirEntryBase {
  std::optional<InternedString> id_type;
  bool value = false;
};

// Dynamic configs, and (`experiment` set) experiments and CMAB configs.
struct GcirConfigEntry : GcirEntryBase {
  bool experiment = false;
  std::optional<InternedString> id_type;
  specs::DynamicReturnable value;
  bool is_device_based = false;
  bool passed = false;                      // dynamic configs only
  std::optional<InternedString> group;      // the rule ID
  bool is_in_layer = false;                 // experiments only, from here on
  std::shared_ptr<const specs::InternedList> explicit_parameters;  // null: absent
  std::optional<InternedString> group_name;
  std::optional<bool> is_experiment_active;
  std::optional<bool> is_user_in_experiment;
};

struct GcirLayerEntry : GcirEntryBase {
  specs::DynamicReturnable value;
  std::optional<InternedString> id_type;
  bool is_device_based = false;
  std::optional<InternedString> group;
  std::optional<InternedString> group_name;
  std::optional<bool> is_experiment_active;
  std::optional<bool> is_user_in_experiment;
  std::optional<std::string> allocated_experiment_name;  // hashed
  std::shared_ptr<const specs::InternedList> explicit_parameters;  // null: []
  std::optional<gcir::ExposureList> undelegated_secondary_exposures;
  std::optional<std::unordered_map<std::string, InternedString>> parameter_rule_ids;
};

// Hashed name -> entry.
template <class Entry>
using GcirMap = std::unordered_map<std::string, Entry>;

// An entry of the forms that write each exposure (and value) once at the top
// level: the entry's exposure lists are left empty and referred to by key.
template <class Entry>
struct GcirKeyedEntry {
  Entry entry;
  std::vector<std::string> exposures;
  std::optional<std::vector<std::string>> undelegated;  // layers only
  std::string value;                                    // init-v2 value key
};

struct InitializeResponse {
  GcirMap<GcirGateEntry> feature_gates;
  GcirMap<GcirConfigEntry> dynamic_configs;
  GcirMap<GcirLayerEntry> layer_configs;
  bool has_updates = false;
  gcir::CommonFields common;
  std::optional<std::string> full_checksum;
  // Owns the hashed gate names the exposures point at.
  std::shared_ptr<gcir::HashedNames> names;

  // No entries, time 0, has_updates false, empty hash_used; `user` as given.
  [[nodiscard]] static InitializeResponse empty(TavriloUserLoggable user = {});

  // Compact JSON text in the fixed key order.
  [[nodiscard]] Result<std::string> serialize() const;
};

namespace gcir {
// Evaluates every entity for the context's user. A previous response hash
// equal to the new one gives the unchanged response (has_updates false).
[[nodiscard]] Result<InitializeResponse> build_initialize_response(eval::EvaluatorContext& ctx,
                                                                   const ClientInitResponseOptions& options,
                                                                   const GcirContext& gcir);

// Entry builders shared by the forms: the fields every form derives alike.
[[nodiscard]] GcirGateEntry gate_entry(EvaluatedEntity& e);
[[nodiscard]] GcirConfigEntry config_entry(EvaluatedEntity& e);
[[nodiscard]] GcirLayerEntry layer_entry(EvaluatedEntity& e, HashedNames& names);

// Fills the keyed maps of `Response` through `keyer`, whose
// exposure(const Exposure&) and value(const DynamicReturnable&) give keys.
// Keys are asked for in build order; within an entry the value first (a
// layer's undelegated exposures before it), then the secondary exposures.
template <class Response, class Keyer>
class KeyedSink {
 public:
  KeyedSink(Response& out, HashedNames& names, Keyer& keyer) : out_(out), names_(names), keyer_(keyer) {}

  void entity(EvaluatedEntity& e) {
    switch (e.kind) {
      case EntryKind::Gate: {
        GcirKeyedEntry<GcirGateEntry> k{gate_entry(e), {}, {}, {}};
        k.exposures = keys(k.entry.secondary_exposures);
        out_.feature_gates.insert_or_assign(std::move(e.hashed_name), std::move(k));
        break;
      }
      case EntryKind::DynamicConfig:
      case EntryKind::Experiment:
      case EntryKind::Autotune: {
        GcirKeyedEntry<GcirConfigEntry> k{config_entry(e), {}, {}, {}};
        k.value = keyer_.value(k.entry.value);
        k.exposures = keys(k.entry.secondary_exposures);
        out_.dynamic_configs.insert_or_assign(std::move(e.hashed_name), std::move(k));
        break;
      }
      case EntryKind::Layer: {
        GcirKeyedEntry<GcirLayerEntry> k{layer_entry(e, names_), {}, {}, {}};
        if (auto& u = k.entry.undelegated_secondary_exposures) k.undelegated = keys(*u);
        k.value = keyer_.value(k.entry.value);
        k.exposures = keys(k.entry.secondary_exposures);
        out_.layer_configs.insert_or_assign(std::move(e.hashed_name), std::move(k));
        break;
      }
    }
  }
  void end_pass(Pass) {}

 private:
  std::vector<std::string> keys(ExposureList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Exposure& x : list) out.push_back(keyer_.exposure(x));
    list.clear();
    return out;
  }
  Response& out_;
  HashedNames& names_;
  Keyer& keyer_;
};

// Builds a keyed form: the walk, then the common fields; has_updates true.
template <class Response, class Keyer>
Result<Response> build_keyed_response(eval::EvaluatorContext& ctx, const ClientInitResponseOptions& options,
                                      const GcirContext& gcir, Response& out, Keyer& keyer) {
  Walk walk(ctx, options);
  KeyedSink<Response, Keyer> sink(out, walk.names, keyer);
  if (Result<void> r = walk.run(sink); !r.ok()) return r.error();
  out.common = walk.build_common_fields(gcir);
  out.has_updates = true;
  out.names = std::make_shared<HashedNames>(std::move(walk.names));
  return std::move(out);
}
}  // namespace gcir

}  // namespace tavrilo::events
