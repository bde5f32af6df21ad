// Reading protobuf specs streams in tests: captured reports, bodies from bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "specs/proto/proto_stream_reader.h"
#include "specs/proto/stream_writer.h"

namespace tavrilo::specs::proto::testing {

// Collects what a read logs, as plain strings in the order of the calls. The callbacks from ops()
// capture this object's address, so it must neither move nor be destroyed while they can still be
// called.
struct Reports {
  std::vector<std::string> errors;   // "tag|display text"
  std::vector<std::string> metrics;  // "name|tag=value"
  ProtoStreamOps ops() {
    ProtoStreamOps o;
    o.log_error = [this](std::string_view tag, const TavriloErr& e) {
      errors.push_back(std::string(tag) + "|" + e.to_string());
    };
    // Tags are appended in the order given, and the amount of the increment is dropped.
    o.log_increment = [this](std::string_view name, double, std::vector<std::pair<std::string, std::string>> tags) {
      std::string m(name);
      for (const auto& [k, v] : tags) m += "|" + k + "=" + v;
      metrics.push_back(m);
    };
    return o;
  }
};

// The cursor lives only for this call. Tests that need damaged bytes or their own limits come here
// directly; the others use read_stream.
inline Result<void> read_body(const std::string& compressed, const SpecsResponseFull& current, SpecsResponseFull& next,
                              Reports& reports, ProtoStreamLimits limits = {}) {
  CursorBody body(compressed);
  return ProtoStreamReader::read_specs_response(reports.ops(), current, next, body, limits);
}

// Reads `w`'s stream onto `current` into a fresh response.
inline Result<void> read_stream(const SpecsStreamWriter& w, const SpecsResponseFull& current, SpecsResponseFull& next,
                                Reports& reports) {
  return read_body(w.finish(1), current, next, reports);
}

// A response from JSON text (the required keys default to empty).
inline SpecsResponseFull response_from(nlohmann::ordered_json j) {
  // Fills in only the keys the test left out, so a value it gave is kept.
  for (const char* key : {"feature_gates", "dynamic_configs", "layer_configs", "condition_map", "experiment_to_layer"}) {
    if (!j.contains(key)) j[key] = nlohmann::ordered_json::object();
  }
  if (!j.contains("has_updates")) j["has_updates"] = true;
  if (!j.contains("time")) j["time"] = 1;
  auto r = SpecsResponseFull::deserialize_json_text(j.dump());
  // This function returns a value, so it can't use ASSERT. It records the failure and hands back
  // an empty response, and the calling test runs on.
  if (!r.ok()) ADD_FAILURE() << r.error().to_string();
  return r.ok() ? std::move(r.value()) : SpecsResponseFull();
}

// Only the checksum and salt vary, so gates made here differ in nothing else.
inline nlohmann::ordered_json gate_json(const std::string& checksum, const std::string& salt = "salt") {
  return {{"checksum", checksum}, {"type", "feature_gate"}, {"salt", salt}, {"defaultValue", false},
          {"enabled", true},      {"rules", nlohmann::ordered_json::array()}, {"idType", "userID"},
          {"entity", "feature_gate"}};
}

}  // namespace tavrilo::specs::proto::testing
