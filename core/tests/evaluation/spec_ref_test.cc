#include <gtest/gtest.h>

#include "eval/evaluator_result.h"

namespace tavrilo::eval {
namespace {

// A reference either borrows (copies share the address) or owns a heap copy
// (copies are independent and each frees its own). Run under ASan, a wrong
// copy or move frees twice or reads freed text.
TEST(SpecRefTest, OwnedValuesAreCopiedAndFreedIndependently) {
  const InternedString specs_text = InternedString::intern_str("rule_from_specs");
  SpecRef<InternedString> borrowed;
  borrowed.borrow(specs_text);
  SpecRef<InternedString> shared = borrowed;
  EXPECT_EQ(shared.get(), &specs_text);

  SpecRef<InternedString> owned;
  owned.own(InternedString::intern_str("override_rule"));
  SpecRef<InternedString> copy = owned;
  EXPECT_NE(copy.get(), owned.get());
  owned.borrow(specs_text);  // frees its own copy only
  EXPECT_EQ(copy->as_str(), "override_rule");

  SpecRef<InternedString> moved = std::move(copy);
  EXPECT_FALSE(copy);
  EXPECT_EQ(moved->as_str(), "override_rule");
  moved = owned;  // owned -> borrowed by assignment
  EXPECT_EQ(moved.get(), &specs_text);

  EvaluatorResult r;
  r.rule_id.own(InternedString::intern_str("kept"));
  r.json_value.own(DynamicReturnable::from_raw_json("{\"a\":1}"));
  EvaluatorResult r2 = r;
  r = EvaluatorResult();
  EXPECT_EQ(r2.rule_id->as_str(), "kept");
  EXPECT_TRUE(r2.json_value->object());
  EXPECT_FALSE(r.rule_id);
}

}  // namespace
}  // namespace tavrilo::eval
