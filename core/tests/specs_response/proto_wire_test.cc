// The wire reader's error texts and nesting budget.
#include <gtest/gtest.h>

#include "specs/proto/messages.h"

namespace tavrilo::specs::proto {
namespace {

// A bare varint without a field key, so a test can put a value of its choice where a key is
// expected.
std::string varint(uint64_t v) {
  WireWriter w;
  w.varint(v);
  return w.take();
}

// Returns "ok" on success, so that good and bad inputs can share one table of expected texts.
std::string decode_spec_error(const std::string& bytes) {
  SpecMsg m;
  WireStatus st = decode_message(bytes, m);
  return st.ok() ? "ok" : st.error().to_string();
}

TEST(ProtoWire, DecoderTexts) {
  WireWriter rule_bad_id_type;  // Rule.id_type holds a string whose length runs past the end
  // 0x12 is the key of field 2 with a length, and 5 announces five bytes where only "ab" follows.
  // The literal is split so that "ab" does not join the hex escape, and the 4 counts the bytes 12
  // 05 61 62.
  rule_bad_id_type.bytes_field(6, std::string("\x12\x05" "ab", 4));
  WireWriter spec_bad_rule;
  spec_bad_rule.bytes_field(7, rule_bad_id_type.bytes());

  // A nested Rule whose last varint runs past the rule's own length.
  std::string past_limit = "\x3a\x02\x10\x80" "\x01";

  // In past_limit, 0x3a is field 7 with a length of 2. Those two bytes are the key 0x10 and 0x80,
  // whose continuation bit asks for one more, and the 0x01 that completes the varint lies outside
  // the rule. In the last row the fields 101 and 102 are skipped by their wire types, and the salt
  // after them is still read.
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"key above 32 bits", varint(uint64_t(1) << 33), "failed to decode Protobuf message: invalid key value: 8589934592"},
      {"field number 0", std::string("\x00", 1), "failed to decode Protobuf message: invalid tag value: 0"},
      {"length past the end", "\x0a\x09" "abc", "failed to decode Protobuf message: Spec.salt: buffer underflow"},
      {"nested path, innermost first", spec_bad_rule.bytes(),
       "failed to decode Protobuf message: IdType.id_type: Rule.id_type: Spec.rules: buffer underflow"},
      {"message longer than its prefix", past_limit,
       "failed to decode Protobuf message: Spec.rules: delimited length exceeded"},
      {"wrong wire type", "\x12\x01" "a", "failed to decode Protobuf message: Spec.enabled: invalid wire type: "
                                          "LengthDelimited (expected Varint)"},
      {"bad UTF-8 in a string", "\x0a\x02\xff\xfe",
       "failed to decode Protobuf message: Spec.salt: invalid string value: data is not UTF-8 encoded"},
      {"unknown fields are skipped", "\xa8\x06\x07\xb2\x06\x01x\x0a\x01s", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_spec_error(c.bytes), c.text) << c.name;
}

// The rule depends on the field: a repeated salt replaces the earlier one, a second default_value
// merges into the first message, and explicit_parameters gathers its values in order.
TEST(ProtoWire, LaterFieldReplacesAndMessagesMerge) {
  WireWriter w;
  w.bytes_field(1, "first");
  w.bytes_field(1, "second");
  w.message_field(3, [](WireWriter& rv) { rv.varint_field(1, 1); });
  w.message_field(3, [](WireWriter& rv) { rv.bytes_field(2, "{\"a\":1}"); });  // oneof: the later member wins
  w.bytes_field(9, "p1");
  w.bytes_field(9, "p2");
  SpecMsg m;
  ASSERT_TRUE(decode_message(w.bytes(), m).ok());
  EXPECT_EQ(m.salt, "second");
  ASSERT_TRUE(m.default_value);
  // Both members of the oneof were sent, 1 as a varint and then 2 as bytes, and only the later one
  // may remain.
  ASSERT_TRUE(std::holds_alternative<ReturnValueMsg::Raw>(m.default_value->value));
  EXPECT_EQ(m.explicit_parameters, (std::vector<std::string_view>{"p1", "p2"}));
}

TEST(ProtoWire, NestingBeyondTheBudgetFails) {
  // Depth 2 gives 2b 2b 2c 2c: the groups open inside one another and then close in turn. The
  // limit lies exactly between 100 levels, which pass, and 101.
  auto nested_groups = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "\x2b";  // field 5, start group
    for (int i = 0; i < depth; ++i) s += "\x2c";  // field 5, end group
    return s;
  };
  SpecsEnvelope env;
  EXPECT_TRUE(decode_message(nested_groups(100), env).ok());
  WireStatus st = decode_message(nested_groups(101), env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(), "failed to decode Protobuf message: recursion limit reached");
}

}  // namespace
}  // namespace tavrilo::specs::proto
