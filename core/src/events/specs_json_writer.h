// Writes the decoded specs model back as compact JSON text (the values of a
// "specs_updated" SDK event, and the pieces initialize responses reuse).
#pragma once

#include <string>

#include "json/json_writer.h"
#include "specs/records.h"
#include "specs/specs_response.h"

namespace tavrilo::events {

[[nodiscard]] std::string serialize_specs_response_json_text(const specs::SpecsResponseFull& r);
void write_specs_response(json::JsonWriter& w, const specs::SpecsResponseFull& r);
void write_spec(json::JsonWriter& w, const specs::Spec& s);
void write_rule(json::JsonWriter& w, const specs::Rule& r);
void write_condition(json::JsonWriter& w, const specs::Condition& c);
void write_parameter(json::JsonWriter& w, const specs::Parameter& p);
void write_parameter_store(json::JsonWriter& w, const specs::ParameterStore& s);
// Absent privacy settings and trigger maps are left out here; initialize
// responses write them as null.
void write_session_replay_info(json::JsonWriter& w, const specs::SessionReplayInfo& s);
void write_session_replay_trigger(json::JsonWriter& w, const specs::SessionReplayTrigger& t);
void write_session_replay_privacy_setting(json::JsonWriter& w, const specs::SessionReplayPrivacySetting& p);

}  // namespace tavrilo::events
