// Generates realistic specs responses (JSON text) for tests and benchmarks:
// gates with several rules and conditions each, dynamic configs,
// experiments with groups, layers, parameter stores and the top-level
// settings. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrilo::specs_gen {

// Sizes of the generated response. A count of zero leaves its section an empty object, because the
// loop that fills it doesn't run.
struct Options {
  int gates = 1650;
  int configs = 900;
  int experiments = 450;
  int layers = 60;
  int param_stores = 30;
  int rules_per_spec = 4;         // average
  int conditions_per_rule = 2;    // average
  int target_list_size = 12;      // IDs per list condition
  uint64_t seed = 42;
};

// Appends the sections to one string, out_, while the random choices all draw from rng_, so a draw
// added or removed changes what follows it. A second generate() on the same object goes on from
// the used rng_ and conditions_ and gives other text; the free generate() below makes a new object
// for each call.
class Generator {
 public:
  // Xorshift can't leave a state of zero, which would make every draw 0, so a seed of 0 becomes 1.
  explicit Generator(Options o) : o_(o), rng_(o.seed ? o.seed : 1) {}

  std::string generate() {
    out_.clear();
    // Guesses 4 KiB for each gate, config and experiment, 3000 * 4096 bytes at the defaults, to
    // spare regrowth.
    out_.reserve(size_t(o_.gates + o_.configs + o_.experiments) * 4096);
    out_ += "{\"has_updates\":true,\"time\":1735689600000,\"company_id\":\"c_1\",";
    out_ += "\"response_format\":\"dcs-v2\",\"checksum\":\"" + hex(next()) + "\",";
    out_ += "\"default_environment\":\"production\",\"app_id\":\"app_42\",";
    out_ += "\"diagnostics\":{\"initialize\":10000,\"dcs\":1000,\"download_config_specs\":1000,\"idlist\":100,\"log_event\":100,\"api_call\":100},";
    out_ += "\"sdk_flags\":{\"enable_x\":true,\"stop_y\":false},";
    out_ += "\"sdk_configs\":{\"event_queue_size\":1000,\"sampling_mode\":\"on\",\"sample_rate\":0.25,\"special_case_sampling_rate\":101},";
    out_ += "\"id_lists\":{\"list_a\":true,\"list_b\":true},";
    out_ += "\"sdk_keys_to_app_ids\":{\"secret-abc\":\"app_42\"},\"hashed_sdk_keys_to_app_ids\":{\"12345\":\"app_42\"},";
    out_ += "\"gcir_config\":{\"remove_default_value_gates\":false},";
    out_ += "\"auto_capture_settings\":{\"disabled_events\":{\"page_view\":false,\"click\":true}},";
    out_ += "\"session_replay_info\":{\"sampling_rate\":0.1,\"recording_blocked\":false,"
            "\"session_recording_event_triggers\":{\"checkout\":{\"sampling_rate\":1,\"values\":[\"a\",\"b\"]}},"
            "\"session_recording_privacy_settings\":{\"privacy_mode\":\"input\",\"masked_elements\":[\".card\"]}},";
    // The specs come before condition_map() because their rules number the conditions as they are
    // written, and the map lists the indexes handed out so far. Each of these calls ends its
    // section with a comma.
    feature_gates();
    dynamic_configs();
    layer_configs();
    condition_map();
    experiment_to_layer();
    param_stores();
    out_ += "\"overrides\":{\"config_0\":[{\"new_config_name\":\"config_1\",\"rules\":[{\"rule_name\":\"r1\",\"start_time\":1700000000000}]}]},";
    // The last member, so no comma follows it. Group -1 gives the rule a boolean return value.
    out_ += "\"override_rules\":{\"r1\":" + rule("r1", "override", false, -1) + "}";
    out_ += "}";
    return std::move(out_);
  }

 private:
  uint64_t next() {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    return rng_;
  }
  // Gives 0 to n - 1. For n of zero or less it gives 0 and draws nothing, which also keeps the
  // modulo from a zero divisor.
  int pick(int n) { return n <= 0 ? 0 : int(next() % uint64_t(n)); }
  // Fills 16 digits from the right, four bits at a time, and keeps leading zeros: 255 gives
  // 00000000000000ff. The fixed length is what lets callers cut substrings at fixed places.
  static std::string hex(uint64_t v) {
    static const char* d = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[size_t(i)] = d[v & 15];
    return s;
  }
  std::string salt() {
    std::string s = hex(next());
    return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + hex(next()).substr(0, 12);
  }

  static constexpr const char* kFields[] = {"email", "country", "appVersion", "userID", "locale", "ip",
                                            "custom_tier", "browser_name"};
  static constexpr const char* kOps[] = {"any", "none", "str_contains_any", "version_gte", "eq", "gt",
                                         "str_matches", "any_case_sensitive"};

  std::string condition_key(int i) { return std::to_string(1000000000ull + uint64_t(i) * 7919); }

  void condition_map() {
    out_ += "\"condition_map\":{";
    // Index 0 is the public condition, written outside the loop so that each later entry can begin
    // with a comma.
    out_ += "\"" + condition_key(0) + "\":{\"type\":\"public\",\"idType\":\"userID\"}";
    for (int i = 1; i < conditions_; ++i) {
      out_ += ",\"" + condition_key(i) + "\":{";
      int kind = pick(10);
      if (kind == 0) {
        out_ += "\"type\":\"pass_gate\",\"targetValue\":\"gate_" + std::to_string(pick(o_.gates)) + "\",";
      } else if (kind == 1) {
        out_ += "\"type\":\"unit_id\",\"operator\":\"any\",\"targetValue\":" + id_list() + ",";
      } else if (kind == 2) {
        // The four backslashes become two in the JSON text and one once it is parsed, so the
        // pattern matches a literal dot.
        out_ += "\"type\":\"user_field\",\"field\":\"email\",\"operator\":\"str_matches\",\"targetValue\":\"^[a-z0-9._%+-]+@(corp|example)\\\\.com$\",";
      } else {
        // Only the first six operators are drawn, and the first letter picks the target's form: v
        // a version text such as "3.12.0", g a number below 1000, the rest an ID list. An operator
        // added among them must fit this test.
        const char* op = kOps[pick(6)];
        out_ += std::string("\"type\":\"user_field\",\"field\":\"") + kFields[pick(8)] + "\",\"operator\":\"" + op +
                "\",\"targetValue\":";
        if (op[0] == 'v') out_ += "\"" + std::to_string(pick(9)) + "." + std::to_string(pick(20)) + ".0\"";
        else if (op[0] == 'g') out_ += std::to_string(pick(1000));
        else out_ += id_list();
        out_ += ",";
      }
      out_ += "\"idType\":\"userID\"}";
    }
    out_ += "},";
  }

  std::string id_list() {
    std::string s = "[";
    // For a size of 12 this gives 1 to 24 IDs; the list is never empty, even for a size of 0.
    int n = 1 + pick(o_.target_list_size * 2);
    for (int k = 0; k < n; ++k) {
      if (k) s += ",";
      s += "\"user-" + hex(next()).substr(0, 10) + "\"";
    }
    return s + "]";
  }

  std::string conditions_for_rule() {
    std::string s = "[";
    // For an average of 2 this is 1 + pick(3), so 1 to 3 conditions.
    int n = 1 + pick(o_.conditions_per_rule * 2 - 1);
    for (int k = 0; k < n; ++k) {
      if (k) s += ",";
      // Each use takes a new index until there are 50000; after that, uses share one of 0 to
      // 49999, the public condition included. This bounds the size of condition_map.
      int idx = conditions_ < 50000 ? conditions_++ : pick(conditions_);
      s += "\"" + condition_key(idx) + "\"";
    }
    return s + "]";
  }

  std::string value_object() {
    static constexpr const char* kKeys[] = {"title", "color", "limit", "enabled", "ratio", "items", "nested"};
    std::string s = "{";
    int n = 1 + pick(5);
    for (int k = 0; k < n; ++k) {
      if (k) s += ",";
      int key = pick(7);
      // The position k is part of the name, so the same kind drawn twice still gives two keys,
      // such as title0 and title2.
      s += std::string("\"") + kKeys[key] + std::to_string(k) + "\":";
      switch (key) {
        case 0: s += "\"Welcome back " + hex(next()).substr(0, 6) + "\""; break;
        case 1: s += "\"#" + hex(next()).substr(0, 6) + "\""; break;
        case 2: s += std::to_string(pick(10000)); break;
        case 3: s += pick(2) ? "true" : "false"; break;
        // The digits follow the point as drawn, so 7 gives 0.7, not 0.007.
        case 4: s += "0." + std::to_string(pick(1000)); break;
        case 5: s += "[1,2,3,\"x\"]"; break;
        default: s += "{\"a\":" + std::to_string(pick(100)) + ",\"b\":[true,null]}"; break;
      }
    }
    return s + "}";
  }

  // A negative group asks for a true or false return value, as gates have. Otherwise the value is
  // an object, and for experiments the number also names the group.
  std::string rule(const std::string& name, const std::string& id, bool experiment, int group) {
    std::string s = "{\"name\":\"" + name + "\",\"passPercentage\":" + std::to_string(pick(101)) +
                    ",\"conditions\":" + conditions_for_rule() + ",\"returnValue\":";
    s += group < 0 ? (pick(2) ? "true" : "false") : value_object();
    s += ",\"id\":\"" + id + "\",\"salt\":\"" + salt() + "\",\"idType\":\"userID\"";
    if (experiment) {
      s += ",\"groupName\":\"Group " + std::to_string(group) + "\",\"isExperimentGroup\":true";
    }
    if (pick(4) == 0) s += ",\"samplingRate\":101";
    return s + "}";
  }

  // Gates get booleans as default and rule values, the other kinds objects. Kinds 1 to 3 share the
  // type dynamic_config and are told apart by entity.
  std::string spec(const std::string& name, const char* entity, int kind, int rules) {
    // kind: 0 gate, 1 config, 2 experiment, 3 layer
    std::string s = "{\"name\":\"" + name + "\",\"type\":\"" + (kind == 0 ? "feature_gate" : "dynamic_config") +
                    "\",\"salt\":\"" + salt() + "\",\"enabled\":true,\"defaultValue\":";
    s += kind == 0 ? "false" : value_object();
    s += ",\"idType\":\"userID\",\"entity\":\"" + std::string(entity) + "\",\"rules\":[";
    for (int r = 0; r < rules; ++r) {
      if (r) s += ",";
      // The rule's position ends the ID, so the IDs within one spec differ even if the same digits
      // were drawn.
      std::string rid = hex(next()).substr(0, 12) + std::to_string(r);
      s += rule("rule " + std::to_string(r), rid, kind == 2, kind == 0 ? -1 : r);
    }
    s += "],\"version\":" + std::to_string(1 + pick(40)) + ",\"checksum\":\"" + hex(next()) + "\"";
    if (kind == 2) s += ",\"isActive\":true,\"hasSharedParams\":false,\"explicitParameters\":[\"title0\",\"color1\"]";
    if (kind != 0 && pick(3) == 0) s += ",\"targetAppIDs\":[\"app_42\"]";
    if (pick(2)) s += ",\"fieldsUsed\":[\"email\",\"country\"]";
    return s + "}";
  }

  void spec_map(const char* key, std::vector<std::pair<std::string, std::pair<const char*, int>>> items) {
    out_ += "\"" + std::string(key) + "\":{";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ",";
      // For an average of 4 this gives 1 to 7 rules, and never fewer than one.
      int rules = 1 + pick(o_.rules_per_spec * 2 - 1);
      out_ += "\"" + items[i].first + "\":" + spec(items[i].first, items[i].second.first, items[i].second.second, rules);
    }
    out_ += "},";
  }

  void feature_gates() {
    std::vector<std::pair<std::string, std::pair<const char*, int>>> items;
    // Gates 9, 19, 29 and so on are segments, still built as kind 0.
    for (int i = 0; i < o_.gates; ++i)
      items.push_back({"gate_" + std::to_string(i), {i % 10 == 9 ? "segment" : "feature_gate", 0}});
    spec_map("feature_gates", std::move(items));
  }
  void dynamic_configs() {
    std::vector<std::pair<std::string, std::pair<const char*, int>>> items;
    for (int i = 0; i < o_.configs; ++i) items.push_back({"config_" + std::to_string(i), {"dynamic_config", 1}});
    for (int i = 0; i < o_.experiments; ++i) items.push_back({"experiment_" + std::to_string(i), {"experiment", 2}});
    spec_map("dynamic_configs", std::move(items));
  }
  void layer_configs() {
    std::vector<std::pair<std::string, std::pair<const char*, int>>> items;
    for (int i = 0; i < o_.layers; ++i) items.push_back({"layer_" + std::to_string(i), {"layer", 3}});
    spec_map("layer_configs", std::move(items));
  }
  void experiment_to_layer() {
    out_ += "\"experiment_to_layer\":{";
    // Experiments go round the layers: with 60 layers, experiment_61 maps to layer_1. The test for
    // layers keeps the modulo from a zero divisor.
    for (int i = 0; i < o_.experiments && o_.layers > 0; ++i) {
      if (i) out_ += ",";
      out_ += "\"experiment_" + std::to_string(i) + "\":\"layer_" + std::to_string(i % o_.layers) + "\"";
    }
    out_ += "},";
  }
  void param_stores() {
    out_ += "\"param_stores\":{";
    for (int i = 0; i < o_.param_stores; ++i) {
      if (i) out_ += ",";
      out_ += "\"store_" + std::to_string(i) + "\":{\"parameters\":{";
      int n = 2 + pick(8);
      for (int p = 0; p < n; ++p) {
        if (p) out_ += ",";
        std::string pn = "param_" + std::to_string(p);
        out_ += "\"" + pn + "\":";
        // The four reference types are equally likely. Indexes are drawn below the configured
        // counts, so a gate, config or experiment named here is one written earlier, provided its
        // count is above zero.
        switch (pick(4)) {
          case 0: out_ += "{\"ref_type\":\"static\",\"param_type\":\"string\",\"value\":\"v" + std::to_string(p) + "\"}"; break;
          case 1:
            out_ += "{\"ref_type\":\"gate\",\"param_type\":\"boolean\",\"gate_name\":\"gate_" +
                    std::to_string(pick(o_.gates)) + "\",\"pass_value\":true,\"fail_value\":false}";
            break;
          case 2:
            out_ += "{\"ref_type\":\"dynamic_config\",\"param_type\":\"number\",\"config_name\":\"config_" +
                    std::to_string(pick(o_.configs)) + "\",\"param_name\":\"limit2\"}";
            break;
          default:
            out_ += "{\"ref_type\":\"experiment\",\"param_type\":\"string\",\"experiment_name\":\"experiment_" +
                    std::to_string(pick(o_.experiments)) + "\",\"param_name\":\"title0\"}";
        }
      }
      out_ += "},\"targetAppIDs\":[\"app_42\"],\"version\":3,\"checksum\":\"" + hex(next()) + "\"}";
    }
    out_ += "},";
  }

  Options o_;
  uint64_t rng_;
  // The next condition index to hand out; it starts at 1 because 0 is the public condition.
  int conditions_ = 1;
  std::string out_;
};

inline std::string generate(const Options& o) { return Generator(o).generate(); }

}  // namespace tavrilo::specs_gen
