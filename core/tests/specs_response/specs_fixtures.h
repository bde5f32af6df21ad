// Small builders for specs-response fixtures and a log capture.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/output_logger.h"
#include "specs/specs_response.h"

namespace tavrilo::specs::testing {

// A minimal valid response; `fields` adds or replaces top-level members
// (key -> raw JSON text).
inline std::string response_json(const std::map<std::string, std::string>& fields = {}) {
  // The map is sorted by key, so members are written in alphabetical order whatever order a test
  // lists them in. It also holds a key only once, so a test that needs a repeated top-level key
  // has to edit the finished text.
  std::map<std::string, std::string> all = {
      {"condition_map", "{}"},  {"dynamic_configs", "{}"}, {"feature_gates", "{}"},  {"layer_configs", "{}"},
      {"has_updates", "true"}, {"time", "1"},            {"experiment_to_layer", "{}"},
  };
  for (const auto& [k, v] : fields) all[k] = v;
  std::string out = "{";
  for (const auto& [k, v] : all) {
    if (v.empty()) continue;  // an empty text leaves the key out
    // A size above 1 means that a member already follows the opening brace, so skipped members
    // never leave a stray comma.
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}

inline ReadResult<SpecsResponseFull> read_response(const std::string& json) {
  ResponseData data = ResponseData::from_cursor(json);
  return SpecsResponseFull::deserialize_json_reader(data);
}

// The closing brace has to stay the last character, because rule_with inserts just before it.
// Tests also compare the id, the pass percentage and the return value with this text.
inline const char* kRuleJson =
    R"({"name":"r","passPercentage":100,"returnValue":{"a":1},"id":"rid","conditions":["c1"],"idType":"userID"})";

// A valid spec with `extra` members appended (raw JSON, starting with ',').
inline std::string spec_json(const std::string& extra = "") {
  // `extra` lands after the last member, so naming a key that is already there makes a duplicate
  // and does not override it.
  return std::string(R"({"type":"feature_gate","salt":"s","defaultValue":false,"enabled":true,"rules":[)") +
         kRuleJson + R"(],"idType":"userID","entity":"feature_gate")" + extra + "}";
}

// Captures log lines while alive (level Debug).
class LogCapture {
 public:
  struct Line {
    std::string tag;
    std::string message;
  };
  // The sink is shared with the logger, so this object can still read lines that the logger adds
  // later. The shutdown call takes no argument and ends logging as a whole, so captures are used
  // one after another.
  LogCapture() : sink_(std::make_shared<Sink>()) { initialize_output_logger(LogLevel::Debug, sink_); }
  ~LogCapture() { shutdown_output_logger(); }
  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }
  std::vector<Line> lines_with_tag(const std::string& tag) const {
    std::vector<Line> out;
    for (auto& l : lines())
      if (l.tag == tag) out.push_back(l);
    return out;
  }

 private:
  // All levels end in add(), and a Line keeps only tag and message, so a test cannot tell a
  // warning from an error.
  struct Sink : OutputLogProvider {
    void initialize() override {}
    void debug(std::string_view t, std::string m) override { add(t, std::move(m)); }
    void info(std::string_view t, std::string m) override { add(t, std::move(m)); }
    void warn(std::string_view t, std::string m) override { add(t, std::move(m)); }
    void error(std::string_view t, std::string m) override { add(t, std::move(m)); }
    void shutdown() override {}
    void add(std::string_view t, std::string m) {
      std::lock_guard lock(mu);
      // The tag arrives as a view and is copied, since the line may outlive the caller's buffer.
      lines.push_back({std::string(t), std::move(m)});
    }
    mutable std::mutex mu;
    std::vector<Line> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace tavrilo::specs::testing
