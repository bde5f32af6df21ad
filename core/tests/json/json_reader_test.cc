/*
 * Pins down how JSON becomes C++ values: each record type lists its members once in json_fields,
 * and the text, tree and byte-source readers fill it from that list. The first tests send the same
 * input through text and tree and compare the outcomes, then fix exact error texts and positions.
 * Later ones cover nesting, number kinds, raw slices, untagged choices and the check-then-read of
 * a slice. Messages are compared word for word, so a change of wording in the reader shows up
 * here.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json_writer.h"

namespace tavrilo::json {
namespace {

// start_time is optional, so a rule without that key still reads, as does one that gives null.
struct Rule {
  std::string rule_name;
  std::optional<uint64_t> start_time;

  static constexpr std::string_view kJsonName = "Rule";
  // The tuple's order is the position order when a record is written as a JSON array: ["r",null]
  // puts "r" in rule_name and null in start_time. Reordering the entries changes what such arrays
  // mean.
  static constexpr auto json_fields() {
    return std::tuple{field("rule_name", &Rule::rule_name),
                      field("start_time", &Rule::start_time)};
  }
};

struct Mapping {
  std::string name;
  std::vector<Rule> rules;
  std::optional<bool> enabled;
  uint32_t version = 0;

  static constexpr std::string_view kJsonName = "Mapping";
  static constexpr auto json_fields() {
    return std::tuple{field("name", &Mapping::name), field("rules", &Mapping::rules),
                      field("enabled", &Mapping::enabled), field("version", &Mapping::version)};
  }
};

// One read fills both kinds of loosely typed member: RawJsonText keeps the source bytes of its
// value, JsonTree holds the value parsed.
struct Holder {
  RawJsonText a;
  RawJsonText b;
  JsonTree c;
  static constexpr std::string_view kJsonName = "Holder";
  static constexpr auto json_fields() {
    return std::tuple{field("a", &Holder::a), field("b", &Holder::b), field("c", &Holder::c)};
  }
};

// Reads a Mapping from each front end; all must agree.
std::string read_all_ways(std::string_view text, Mapping* out) {
  Mapping a, b;
  // Separate targets keep one front end's result from hiding a failure of the other; only the
  // values from the text reader reach the caller.
  JsonStatus st_text = read_json_text(text, a);
  JsonTree tree;
  JsonStatus parsed = parse_json_tree(text, &tree);
  // Text that does not parse at all returns here with a "parse: " prefix, and *out stays
  // untouched.
  if (!parsed.ok()) return "parse: " + parsed.to_string();
  JsonStatus st_tree = read_json_tree(tree, b);
  // A tree holds each key once, so it cannot see a duplicate.
  if (text.find("duplicate") == std::string_view::npos) {
    // Only success or failure is compared, since the wording can differ between front ends. A case
    // opts out by carrying the word itself, as the extra key "duplicate" does.
    EXPECT_EQ(st_text.ok(), st_tree.ok()) << text;
  }
  *out = a;
  // The bare message is returned without line and column, so the table below needs no positions.
  return st_text.ok() ? "ok" : st_text.error().message;
}

// Objects match keys by exact name in any order and ignore unknown ones, so "Name" leaves `name`
// missing. Arrays fill members by position and need an element even for an optional member:
// ["m",[]] has 2 of 4. Integers keep their kind and range: 4294967296 is one above the largest
// uint32_t, and 1.0 is refused as floating point although its value is whole.
TEST(JsonRecordReader, Conventions) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {R"({"name":"m","rules":[{"rule_name":"r","start_time":5}],"version":3})", "ok"},
      {R"({"rules":[],"version":1,"name":"m","extra":{"deep":[1,2,{"x":null}]}})", "ok"},
      {R"({"name":"m","name":"n","rules":[],"version":1,"duplicate":1})",
       "duplicate field `name`"},
      {R"({"name":null,"rules":[],"version":1})",
       "invalid type: null, expected a string"},
      {R"({"rules":[],"version":1})", "missing field `name`"},
      {R"({"Name":"m","rules":[],"version":1})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"(["m",[["r",null]],null,7])", "ok"},
      {R"(["m",[]])", "invalid length 2, expected struct Mapping with 4 elements"},
      {R"("m")", "invalid type: string \"m\", expected struct Mapping"},
      {R"({"name":"m","rules":[{"rule_name":"r"}],"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"m","rules":[],"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"m","rules":[],"version":1.0})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"m","rules":null,"version":1})", "invalid type: null, expected a sequence"},
      {R"({"name":"m","rules":[["r"]],"version":1})",
       "invalid length 1, expected struct Rule with 2 elements"},
      {R"({"name":"m","rules":[],"enabled":"true","version":1})",
       "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    Mapping m;
    EXPECT_EQ(read_all_ways(c.text, &m), c.expect) << c.text;
  }
}

TEST(JsonRecordReader, ValuesLandInFields) {
  Mapping m;
  // Array and object forms can be mixed: here an array record holds one rule as an array and one
  // as an object with its keys in reverse order.
  ASSERT_TRUE(read_json_text(R"(["m",[["r",null],{"start_time":9,"rule_name":"s"}],true,7])", m)
                  .ok());
  EXPECT_EQ(m.name, "m");
  ASSERT_EQ(m.rules.size(), 2u);
  EXPECT_EQ(m.rules[0].rule_name, "r");
  EXPECT_FALSE(m.rules[0].start_time.has_value());
  EXPECT_EQ(m.rules[1].start_time, 9u);
  EXPECT_EQ(m.enabled, true);
  EXPECT_EQ(m.version, 7u);
}

// Two members face three elements. The text reader complains of what follows the second one, while
// the tree reader names the full length, 3, and has no position to give.
TEST(JsonRecordReader, SurplusArrayElementDiffersByFrontEnd) {
  const char* text = R"(["r",1,2])";
  Rule r;
  JsonStatus st = read_json_text(text, r);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "trailing characters");
  JsonTree tree = JsonTree::parse(text);
  st = read_json_tree(tree, r);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "invalid length 3, expected fewer elements in array");
  EXPECT_FALSE(st.error().has_position());
}

TEST(JsonTextReader, ErrorsCarryLineAndColumn) {
  Mapping m;
  JsonStatus st = read_json_text("{\n  \"name\": \"m\",\n  \"rules\": 5, \"version\": 1}", m);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.to_string(), "invalid type: integer `5`, expected a sequence at line 3 column 12");
  st = read_json_text("{\"name\": \"m\",\n \"rules\": [}", m);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().line, 2u);
  st = read_json_text(R"({"name":"m","rules":[],"version":1} x)", m);
  ASSERT_FALSE(st.ok());
  // The column is that of the stray x, not of the blank before it: the object takes 35 columns and
  // the blank the 36th.
  EXPECT_EQ(st.to_string(), "trailing characters at line 1 column 37");
  bool b = false;
  st = read_json_text("true  x", b);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.to_string(), "trailing characters at line 1 column 7");
}

// A value under an unknown key is dropped but must still be well formed. In the third text
// rule_name is already read and start_time may be absent, so the lack of a closing brace alone
// makes it fail.
TEST(JsonTextReader, SyntaxErrorInsideSkippedValueFails) {
  Rule r;
  EXPECT_FALSE(read_json_text(R"({"rule_name":"r","x":[tru]})", r).ok());
  EXPECT_FALSE(read_json_text(R"({"rule_name":"r","x":{"a":1,}})", r).ok());
  EXPECT_FALSE(read_json_text(R"({"rule_name":"r")", r).ok());
  EXPECT_FALSE(read_json_text("", r).ok());
}

TEST(JsonTextReader, NestingLimit) {
  auto nested = [](int levels) {
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
  };
  JsonTree tree;
  EXPECT_TRUE(parse_json_tree(nested(127), &tree).ok());
  // 127 nested arrays are accepted and 128 are refused. Further down the enclosing object takes
  // one level itself, so 127 arrays inside it reach 128.
  JsonStatus st = parse_json_tree(nested(128), &tree);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "recursion limit exceeded");
  // Skipped values count too.
  Rule r;
  st = read_json_text(R"({"rule_name":"r","x":)" + nested(127) + "}", r);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "recursion limit exceeded");
}

TEST(JsonTextReader, NumberKindsKeptApart) {
  JsonTree t;
  ASSERT_TRUE(
      parse_json_tree(R"([0,-0,5,-5,18446744073709551615,9223372036854775808,1.0,1e2,-1.5,18446744073709551616])",
                      &t)
          .ok());
  EXPECT_TRUE(t[0].is_number_unsigned());
  EXPECT_TRUE(t[2].is_number_unsigned());
  // The two checks together keep -5 apart from 5, which is stored as unsigned.
  EXPECT_TRUE(t[3].is_number_integer() && !t[3].is_number_unsigned());
  EXPECT_EQ(t[3].get<int64_t>(), -5);
  EXPECT_EQ(t[4].get<uint64_t>(), 18446744073709551615u);
  // 2^63 is one above the largest int64_t, so among the integer kinds it fits only the unsigned
  // one.
  EXPECT_EQ(t[5].get<uint64_t>(), 9223372036854775808u);
  EXPECT_TRUE(t[6].is_number_float());
  EXPECT_TRUE(t[7].is_number_float());
  EXPECT_EQ(t[8].get<double>(), -1.5);
  // 2^64 is one above the largest uint64_t and becomes a double, which holds this power of two
  // exactly.
  EXPECT_TRUE(t[9].is_number_float());
  EXPECT_EQ(t[9].get<double>(), 18446744073709551616.0);
}

TEST(JsonTextReader, RawSlicesAndTreesKeepOrderAndLastDuplicate) {
  Holder h;
  ASSERT_TRUE(read_json_text("{\"a\" :  { \"x\" : [1, 2] }  ,\"b\": \"s\\n\" ,\n"
                             "\"c\":{\"z\":1,\"y\":2,\"z\":3}}",
                             h)
                  .ok());
  // The slice starts and ends at the value itself: blanks around it are dropped, blanks inside it
  // stay.
  EXPECT_EQ(h.a.text, R"({ "x" : [1, 2] })");
  // The escape is not decoded: the slice holds five characters, quotes and backslash included.
  EXPECT_EQ(h.b.text, R"("s\n")");
  // A repeated key keeps its first place but takes its last value, so z stays ahead of y and holds
  // 3.
  EXPECT_EQ(to_json_text(h.c), R"({"z":3,"y":2})");
}

TEST(JsonReader, UntaggedChoiceTriesShapesInOrder) {
  using Choice = std::variant<bool, std::vector<std::string>, std::string>;
  // Each attempt reads into a local of its own and assigns *out only after the read has succeeded,
  // so a shape that fails halfway leaves no partial result in the caller's variant.
  auto read_choice = [](std::string_view text, Choice* out) {
    return read_json_text(text, [&](JsonIn& in) {
      bool b = false;
      std::vector<std::string> list;
      std::string s;
      return read_untagged(
          in, "Choice",
          {[&](JsonIn& v) -> JsonStatus {
             TAVRILO_JSON_TRY(read_value(v, b));
             *out = b;
             return JsonStatus::Ok();
           },
           [&](JsonIn& v) -> JsonStatus {
             TAVRILO_JSON_TRY(read_value(v, list));
             *out = list;
             return JsonStatus::Ok();
           },
           [&](JsonIn& v) -> JsonStatus {
             TAVRILO_JSON_TRY(read_value(v, s));
             *out = s;
             return JsonStatus::Ok();
           }});
    });
  };
  Choice c;
  ASSERT_TRUE(read_choice("true", &c).ok());
  EXPECT_EQ(std::get<bool>(c), true);
  ASSERT_TRUE(read_choice(R"(["a","b"])", &c).ok());
  EXPECT_EQ(std::get<1>(c).size(), 2u);
  ASSERT_TRUE(read_choice(R"("x")", &c).ok());
  EXPECT_EQ(std::get<std::string>(c), "x");
  JsonStatus st = read_choice(R"(["a",1])", &c);
  ASSERT_FALSE(st.ok());
  // The element that spoils the list is the 1 at column 6, yet the error carries the start of the
  // whole value, column 1.
  EXPECT_EQ(st.to_string(), "data did not match any variant of untagged enum Choice at line 1 column 1");
}

TEST(JsonReader, ByteSourceFrontEnd) {
  struct Chunks : JsonByteSource {
    std::string data;
    size_t pos = 0;
    // Hands out at most 3 bytes a time, so names and strings are split between reads: the 39 bytes
    // below need at least 13 calls. Once pos reaches the end, *got is 0 and the return is still
    // true, so the end does not look like a failure.
    bool read(char* buffer, size_t capacity, size_t* got, std::string*) override {
      *got = std::min<size_t>({capacity, data.size() - pos, 3});
      std::copy_n(data.data() + pos, *got, buffer);
      pos += *got;
      return true;
    }
  } src;
  src.data = R"({"rule_name":"streamed","start_time":1})";
  Rule r;
  ASSERT_TRUE(read_json_source(src, r).ok());
  EXPECT_EQ(r.rule_name, "streamed");
}

TEST(JsonTextReader, SliceCheckedThenReadAsItsOwnText) {
  // Each member of "m" is checked where it lies, then read as a text of its
  // own: the read must give what a read of the slice alone gives.
  std::string deep;  // fine alone, one level too deep inside "m"
  // Two objects enclose the member, so its 126 arrays reach level 128, one more than the 127 that
  // NestingLimit finds accepted.
  for (int i = 0; i < 126; ++i) deep += '[';
  for (int i = 0; i < 126; ++i) deep += ']';
  struct Case {
    const char* name;
    std::string member;
    bool checked;
    std::string read;  // the read's outcome when checked
  };
  const Case cases[] = {
      {"valid", R"({"rule_name":"r","start_time":5})", true, "ok"},
      {"wrong type", "{\n\"rule_name\":7}", true, "invalid type: integer `7`, expected a string at line 2 column 13"},
      {"bad literal", R"({"rule_name":"r","start_time":tru})", false, ""},
      {"too deep here", deep, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = R"({"m":{"x":)" + c.member + "}}";
    // The 64 spare bytes are reserved before the read, because growing the string later could move
    // its buffer and leave views into it dangling.
    doc.reserve(doc.size() + 64);
    JsonIn::TextSpot spot;
    std::string_view raw;
    ASSERT_TRUE(read_json_padded(doc, [&](JsonIn& root) {
      return read_map(root, [&](std::string_view, JsonIn& m) {
        return read_map(m, [&](std::string_view, JsonIn& x) {
          EXPECT_TRUE(x.text_spot(&spot));
          // Takes the slice without judging it, which is why this outer read succeeds even for the
          // bad literal and the member that is too deep.
          return x.read_raw_unchecked(&raw);
        });
      });
    }).ok());
    bool ran = false;
    Rule rule;
    JsonStatus read;
    // Two results come back: the return value tells whether the slice passed the check, and read
    // receives the outcome of the second callback, which runs only after a passed check.
    // spot.depth carries the level at which the slice lies, so the enclosing objects count as
    // well.
    JsonStatus check = check_json_slice_then_read(
        spot, raw, spot.depth, [](JsonIn& v) { return v.skip(); },
        [&](JsonIn& v) {
          ran = true;
          return read_value(v, rule);
        },
        &read);
    EXPECT_EQ(check.ok(), c.checked) << check.to_string();
    EXPECT_EQ(ran, c.checked);
    // After a failed check the second callback has not run, so read and rule hold nothing to
    // compare.
    if (!c.checked) continue;
    EXPECT_EQ(read.to_string(), c.read);
    Rule alone;
    JsonStatus by_itself = read_json_text(raw, alone);
    EXPECT_EQ(by_itself.to_string(), read.to_string());
    EXPECT_EQ(rule.rule_name, alone.rule_name);
    EXPECT_EQ(rule.start_time, alone.start_time);
  }
}

TEST(JsonReader, BuiltForWestmereKernel) {
#if defined(__x86_64__)
  // The first kernel is fixed to one name on x86-64, while the indexing kernel may be any of
  // three.
  EXPECT_EQ(json_kernel_name(), "westmere");
  const std::string_view indexing = json_indexing_kernel_name();
  EXPECT_TRUE(indexing == "westmere" || indexing == "haswell" || indexing == "icelake") << indexing;
#else
  EXPECT_FALSE(json_kernel_name().empty());
#endif
}

}  // namespace
}  // namespace tavrilo::json
