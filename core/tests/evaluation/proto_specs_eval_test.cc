// The same specs read from JSON and from a protobuf stream evaluate alike and
// write the same value tree.
#include <gtest/gtest.h>

#include "../../../tools/specs_gen.h"
#include "eval/hash_cache.h"
#include "eval_test_support.h"
#include "specs/proto/proto_stream_reader.h"
#include "specs/proto/stream_writer.h"
#include "specs/value_tree_writer.h"

namespace tavrilo::eval {
namespace {

using namespace tavrilo::eval::testing;
using json = nlohmann::ordered_json;

struct BothForms {
  specs::SpecsResponseFull from_json;
  specs::SpecsResponseFull from_proto;
};

// Generates one specs text, parses it as JSON, then writes the parsed form as a protobuf stream
// and reads that back. Both members thus come from one input, and a difference between them arose
// on the way through the stream.
BothForms read_both() {
  specs_gen::Options o;
  o.gates = 40;
  o.configs = 20;
  o.experiments = 12;
  o.layers = 4;
  o.param_stores = 3;
  auto parsed = specs::SpecsResponseFull::deserialize_json_text(specs_gen::generate(o));
  EXPECT_TRUE(parsed.ok());
  BothForms b{std::move(parsed.value()), specs::SpecsResponseFull::blank()};
  specs::CursorBody body(specs::proto::brotli_compress(specs::proto::full_stream_plain(b.from_json), 1));
  specs::SpecsResponseFull none;
  Result<void> r = specs::proto::ProtoStreamReader::read_specs_response({}, none, b.from_proto, body);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return b;
}

// Flattens one evaluation to text so that two can be compared as strings and a mismatch prints
// both. Each call has its own cache and context, so no evaluation affects the next. Errors become
// text too, which means both forms must also fail alike.
std::string outcome(const specs::SpecsResponseFull& data, const json& user_json, const InternedString& name,
                    SpecKind kind) {
  EvaluatorHashCache cache;
  TestUser user(user_json);
  EvaluatorContext ctx(user.get(), data, cache);
  Result<bool> r = Evaluator::evaluate(ctx, name, kind);
  if (!r.ok()) return "error " + r.error().to_string();
  const EvaluatorResult& res = ctx.result;
  return std::to_string(r.value()) + " " + std::to_string(res.bool_value) + " " +
         std::string(res.rule_id ? res.rule_id->as_str() : "-") + " " + value_text(res) + " " +
         exposures_text(res.secondary_exposures);
}

TEST(ProtoSpecsEquivalence, SameEvaluationsAndValueTree) {
  BothForms b = read_both();
  ASSERT_EQ(b.from_proto.feature_gates.size(), b.from_json.feature_gates.size());
  // Two empty maps would pass the size check above, so at least one gate is required.
  ASSERT_GT(b.from_json.feature_gates.size(), 0u);

  // Maps iterate in per-map order: compare key-sorted trees. The stream always
  // carries an entity's checksum, so a condition without one reads back as "".
  json tree_json = specs::serialize_value_tree(b.from_json);
  for (auto& [key, c] : tree_json["condition_map"].items()) {
    if (c["checksum"].is_null()) c["checksum"] = "";
  }
  EXPECT_EQ(nlohmann::json::parse(tree_json.dump()),
            nlohmann::json::parse(specs::serialize_value_tree(b.from_proto).dump()));

  // Tier repeats every three users and company every four, so twelve users cover each pairing of
  // the two exactly once.
  std::vector<json> users;
  for (int i = 0; i < 12; ++i) {
    users.push_back({{"userID", "user_" + std::to_string(i)}, {"email", "u" + std::to_string(i) + "@example.com"},
                     {"custom", {{"tier", i % 3}}}, {"customIDs", {{"companyID", "c" + std::to_string(i % 4)}}}});
  }
  // Names are taken from the JSON side and looked up in both; a spec lost from the stream then
  // shows as a differing outcome.
  const std::pair<const specs::SpecsHashMap*, SpecKind> kinds[] = {{&b.from_json.feature_gates, SpecKind::Gate},
                                                                   {&b.from_json.dynamic_configs, SpecKind::DynamicConfig},
                                                                   {&b.from_json.layer_configs, SpecKind::Layer}};
  size_t compared = 0;
  for (const auto& [map, kind] : kinds) {
    for (const auto& [name, spec] : *map) {
      for (const json& u : users) {
        EXPECT_EQ(outcome(b.from_json, u, name, kind), outcome(b.from_proto, u, name, kind)) << name.as_str();
        ++compared;
      }
    }
  }
  // Keeps the loops from passing with little compared: at 12 users a name, 41 names give 492 and
  // fail, 42 give 504 and pass.
  EXPECT_GT(compared, 500u);
}

}  // namespace
}  // namespace tavrilo::eval
