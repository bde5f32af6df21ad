// Large condition and spec maps are read on several threads; what they give,
// the error they fail with and the lines they log must not depend on their
// size or on where a bad member lies.
#include <gtest/gtest.h>

#include <string>

#include "specs_fixtures.h"
#include "specs/specs_response.h"

namespace tavrilo::specs {
namespace {

using testing::read_response;
using testing::response_json;

// The number and tag go into both the field and the target, so a test can tell which copy of a
// condition was kept: 7 with `again` gives `f7again` and `v7again`.
std::string good_condition(int i, const std::string& tag = "") {
  const std::string n = std::to_string(i) + tag;
  return R"({"type":"user_field","operator":"any","field":"f)" + n + R"(","targetValue":["v)" + n +
         R"("],"idType":"userID"})";
}

// Members c0..c<count-1> with `inserted` (raw member text) placed before
// member `at`; *offset is where `inserted` begins in the whole response.
std::string response_with(int count, int at, const std::string& inserted, size_t* offset) {
  // The marker holds the member's place until the whole response is built; finding it there gives
  // the offset without knowing how much text comes before the map.
  const std::string marker = "\"@@\"";
  std::string map = "{";
  // Runs one step past the last member, so that `at == count` puts the insertion at the end.
  for (int i = 0; i <= count; ++i) {
    // A map longer than its opening `{` already has a member, so a comma is needed.
    if (i == at) map += (map.size() > 1 ? "," : "") + marker;
    if (i == count) break;
    map += (map.size() > 1 ? "," : "") + ("\"c" + std::to_string(i) + "\":" + good_condition(i));
  }
  map += "}";
  std::string json = response_json({{"condition_map", map}});
  *offset = json.find(marker);
  json.replace(*offset, marker.size(), inserted);
  return json;
}

TEST(ConditionMapRead, ErrorIsTheSameWhereverTheBadMemberLies) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    const char* name;
    std::string member;
    const char* alone;  // the error with the member first in a map of one more member
  };
  // Columns count from 1, and `"bad":` fills 19 to 24, so column 25 is where the member's value
  // starts. A missing field is reported there, a wrong type at the offending value, column 33 for
  // the `5`. In the `too deep` row the first `[` is at column 55 and the limit strikes at the
  // 125th: 55 + 124 = 179.
  const Case cases[] = {
      {"missing field", R"("bad":{"type":"public"})", "missing field `idType` at line 1 column 25"},
      {"wrong type", R"("bad":{"type":5,"idType":"u"})", "data did not match any variant of untagged enum CowString at line 1 column 33"},
      {"repeated field", R"("bad":{"type":"t","idType":"u","type":"t"})", "duplicate field `type` at line 1 column 57"},
      {"syntax error", R"("bad":{"type":"t","idType":"u","zz":tru})", "syntax error at line 1 column 55"},
      {"bad escape", R"("bad":{"type":"a\q","idType":"u"})", "invalid escape at line 1 column 38"},
      {"too deep", R"("bad":{"type":"t","idType":"u","zz":)" + deep + "}", "recursion limit exceeded at line 1 column 179"},
      {"deep target", R"("bad":{"type":"t","idType":"u","targetValue":)" + deep + "}", "recursion limit exceeded at line 1 column 188"},
      {"null", R"("bad":null)", "invalid type: null, expected struct ConditionInternal at line 1 column 25"},
      {"short array", R"("bad":["public",null,null,null,null,"userID"])",
       "invalid length 6, expected struct ConditionInternal with 7 elements at line 1 column 25"},
      {"missing comma", R"("bad":{"type":"t","idType":"u"} "next":{"type":"t","idType":"u"})", "syntax error at line 1 column 51"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t first = 0;
    auto alone = read_response(response_with(1, 0, c.member, &first));
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error().to_string(), c.alone);
    ASSERT_EQ(alone.error().line, 1u);
    // Distance from the start of the member to the error, which must not change with the position:
    // 25 - 18 = 7 for the missing field.
    const size_t past_start = alone.error().column - first;
    // Before the others, in the middle, just before the last and after the last, so the bad member
    // falls into different parts of the map.
    for (int at : {0, 1500, 2999, 3000}) {
      SCOPED_TRACE(at);
      size_t offset = 0;
      auto r = read_response(response_with(3000, at, c.member, &offset));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, alone.error().message);
      EXPECT_EQ(r.error().line, 1u);
      EXPECT_EQ(r.error().column, offset + past_start);
    }
  }
}

TEST(ConditionMapRead, LargeMapKeepsEveryMemberAndTheLastOfARepeatedKey) {
  size_t offset = 0;
  std::string repeated;
  // Repeats every seventh key with a different body. `substr(1)` drops the leading comma, which
  // `response_with` adds itself.
  for (int i = 0; i < 3000; i += 7) repeated += ",\"c" + std::to_string(i) + "\":" + good_condition(i, "again");
  auto r = read_response(response_with(3000, 3000, repeated.substr(1), &offset));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const ConditionMap& map = r.value().condition_map;
  // The text has 3429 members, but the 429 repeats replace earlier ones.
  ASSERT_EQ(map.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i) + (i % 7 == 0 ? "again" : "");
    const Condition* c = map.get(InternedString::intern_str("c" + std::to_string(i)));
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->field->value, "f" + n);
    ASSERT_TRUE(c->target_value.has_value()) << i;
    EXPECT_EQ((*c->target_value)->raw, "[\"v" + n + "\"]");
  }
}

// feature_gates with `count` valid specs g0.. and `inserted` (raw member
// text) placed before spec `at`; *offset is where `inserted` begins.
std::string gates_with(int count, int at, const std::string& inserted, size_t* offset) {
  const std::string marker = "\"@@\"";
  std::string map = "{";
  for (int i = 0; i <= count; ++i) {
    if (i == at) map += (map.size() > 1 ? "," : "") + marker;
    if (i == count) break;
    map += (map.size() > 1 ? "," : "") + ("\"g" + std::to_string(i) + "\":" + testing::spec_json());
  }
  map += "}";
  std::string json = response_json({{"feature_gates", map}});
  *offset = json.find(marker);
  json.replace(*offset, marker.size(), inserted);
  return json;
}

TEST(SpecMapRead, LargeMapFailsOrLeavesOutASpecLikeASmallOne) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    const char* name;
    std::string member;
    bool fails;  // else the spec is left out with its log line
  };
  // Text that is not valid JSON, or is nested too deeply, fails the load even inside the extra
  // field `zz`; a well-formed member that is no usable spec is left out. In the `g7` row the large
  // map also holds a valid `g7`, after the broken one at position 0 and before it at the other
  // two, and neither may hide the error.
  const Case cases[] = {
      {"stray comma", "\"bad\":" + testing::spec_json(",\"zz\":[1,]"), true},
      {"too deep", "\"bad\":" + testing::spec_json(",\"zz\":" + deep), true},
      {"missing comma after", "\"bad\":" + testing::spec_json() + " \"next\":{}", true},
      {"missing salt", R"("bad":{"type":"feature_gate"})", false},
      {"repeated, first broken", R"("g7":{"type":tru},"bad":{"salt":"s"})", true},
      {"a number", R"("bad":5)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t first = 0;
    std::vector<testing::LogCapture::Line> small_lines;
    // The small read has its own scope so that its log capture ends before the ones for the large
    // maps begin.
    auto small = [&] {
      testing::LogCapture logs;
      auto r = read_response(gates_with(1, 0, c.member, &first));
      small_lines = logs.lines_with_tag("SpecsHashMap");
      return r;
    }();
    for (int at : {0, 1500, 3000}) {
      SCOPED_TRACE(at);
      size_t offset = 0;
      testing::LogCapture logs;
      auto r = read_response(gates_with(3000, at, c.member, &offset));
      ASSERT_EQ(r.ok(), small.ok());
      // Checked against the table too, as both sizes could agree on a wrong outcome.
      ASSERT_EQ(!r.ok(), c.fails);
      if (c.fails) {
        EXPECT_EQ(r.error().message, small.error().message);
        // Columns are compared relative to the inserted member, because the members before it
        // shift the absolute ones.
        EXPECT_EQ(r.error().column - offset, small.error().column - first);
        // A load that fails must not also log lines about specs it would have left out.
        EXPECT_TRUE(logs.lines_with_tag("SpecsHashMap").empty());
        continue;
      }
      EXPECT_EQ(r.value().feature_gates.size(), 3000u);
      EXPECT_EQ(r.value().feature_gates.find("bad"), nullptr);
      const auto lines = logs.lines_with_tag("SpecsHashMap");
      ASSERT_EQ(lines.size(), small_lines.size());
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].message, small_lines[i].message);
    }
  }
}

}  // namespace
}  // namespace tavrilo::specs
