/*
 * Checks that a key built from an outcome's members matches a stored copy only if the members
 * agree. key_of() turns a set of fields into a key, and the first test makes one change at a time
 * and compares the result with the key of the unchanged fields. The second test fills a key past
 * its capacity, then clears it and uses it again.
 */
#include "outcome_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrilo::napi {
namespace {

// An outcome's members as a result object's key is built from: words, optional numbers, texts
// hashed here, and texts carrying a hash of their own (as interned ones do).
struct OutcomeFields {
  uint64_t shape = 3;
  std::string name = "gate";
  std::optional<uint64_t> lcut = 1767225600000;
  std::string rule = "rule_1";
  // Set by hand and not computed from rule, so the tests can change the text and its hash apart.
  uint64_t rule_hash = 0xabcdef;
  std::string reason = "Network:Recognized";
  std::vector<std::string> extra;
};

// The keys compared in the first test all come from this one order of adds. An extra text adds an
// entry even if it is empty.
OutcomeKey key_of(const OutcomeFields& p) {
  OutcomeKey k;
  k.add(p.shape);
  k.add_text(p.name);
  k.add_optional(p.lcut);
  k.add_text(p.rule, p.rule_hash);
  k.add_text(p.reason);
  for (const std::string& e : p.extra) k.add_text(e);
  return k;
}

TEST(OutcomeKey, EveryOneMemberChangeIsAnotherOutcome) {
  const OutcomeFields base;
  const OutcomeKey::Stored kept = key_of(base).stored();
  {
    OutcomeFields copy = base;  // the same members in other memory
    EXPECT_TRUE(key_of(copy).matches(kept));
    EXPECT_EQ(key_of(copy).hash(), kept.hash);
  }
  struct Change {
    const char* label;
    void (*apply)(OutcomeFields&);
  };
  // Moving a letter leaves the joined characters the same, "gaterule_1", so the key must tell
  // where each text ends. An absent lcut and a zero one must differ as well.
  const Change changes[] = {
      {"shape", [](OutcomeFields& p) { p.shape = 4; }},
      {"name, one letter", [](OutcomeFields& p) { p.name = "gatf"; }},
      {"name, longer", [](OutcomeFields& p) { p.name = "gate2"; }},
      {"name, empty", [](OutcomeFields& p) { p.name.clear(); }},
      {"lcut", [](OutcomeFields& p) { p.lcut = 1767225600001; }},
      {"lcut absent", [](OutcomeFields& p) { p.lcut.reset(); }},
      {"lcut zero", [](OutcomeFields& p) { p.lcut = 0; }},
      {"rule text, same hash", [](OutcomeFields& p) { p.rule = "rule_2"; }},
      {"rule hash, same text", [](OutcomeFields& p) { p.rule_hash = 0xabcdee; }},
      {"a letter moved between texts", [](OutcomeFields& p) { p.name = "gat", p.rule = "erule_1"; }},
      {"reason", [](OutcomeFields& p) { p.reason = "Network:Unrecognized"; }},
      {"a text more", [](OutcomeFields& p) { p.extra.push_back(""); }},
  };
  for (const Change& c : changes) {
    OutcomeFields changed = base;
    c.apply(changed);
    const OutcomeKey k = key_of(changed);
    EXPECT_FALSE(k.matches(kept)) << c.label;
    EXPECT_FALSE(key_of(base).matches(k.stored())) << c.label;
    // Rules out that the mismatches above come from an overflowed key, which matches nothing.
    EXPECT_TRUE(k.matches(k.stored())) << c.label;
  }
}

TEST(OutcomeKey, AKeyPastItsCapacityMatchesNothing) {
  for (const bool texts : {false, true}) {
    OutcomeKey k;
    for (size_t i = 0; i < OutcomeKey::kMaxWords + 1; ++i) {
      if (texts) {
        k.add_text("t");
      } else {
        k.add(i);
      }
    }
    EXPECT_TRUE(k.overflowed()) << texts;
    EXPECT_FALSE(k.matches(k.stored())) << texts;
    // clear() must also reset the overflow, or the one-word key below would match nothing.
    k.clear();
    k.add(1);
    EXPECT_TRUE(k.matches(k.stored())) << "cleared";
  }
}

}  // namespace
}  // namespace tavrilo::napi
