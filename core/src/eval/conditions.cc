// Condition evaluation: the value a condition's type names, compared with
// its target by its operator.
#include <algorithm>
#include <array>

#include "eval/comparisons.h"
#include "eval/evaluator.h"
#include "eval/id_lists.h"
#include "eval/operand.h"
#include "eval/ua/parser_slots.h"
#include "eval/eval_log.h"

namespace tavrilo::eval {

namespace {

// Log tag for the warnings about conditions and operators that cannot be evaluated.
constexpr std::string_view kTag = "Evaluator";

using Target = specs::MemoizedEvaluatorValue;
using TargetType = specs::MemoizedEvaluatorValue::ValueType;

// Public and the two gate types settle the result themselves. The other known types just pick the
// operand that the condition's operator then tests.
enum class CondType : uint8_t {
  Public, FailGate, PassGate, ExperimentGroup, UaBased, IpBased, UserField, EnvironmentField, CurrentTime,
  UserBucket, TargetApp, UnitId, Unknown
};

// Several comparison functions handle the last operator of their group in a default branch. A new
// operator therefore needs a name in operators(), a case in apply_operator and its own case in the
// group's function, or it silently behaves like that default.
enum class Op : uint8_t {
  Gt, Gte, Lt, Lte, VersionGt, VersionGte, VersionLt, VersionLte, VersionEq, VersionNeq, Any, None,
  StrStartsWithAny, StrEndsWithAny, StrContainsAny, StrContainsNone, AnyCaseSensitive, NoneCaseSensitive,
  StrMatches, Before, After, On, Eq, Neq, InSegmentList, NotInSegmentList, ArrayContainsAny, ArrayContainsNone,
  ArrayContainsAll, NotArrayContainsAll, Unknown
};

// Equal bytes; the short texts of names and targets compare without a library call.
bool same_text(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;
  if (x.size() > 16) return x == y;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Text -> enum by the interned text's stored hash, confirmed by the text. Open addressing
// in a power-of-two table: a probe is a mask and a compare, where a hashed map divides.
template <class E>
class NameTable {
 public:
  // Places each name at its hash masked to the table size and steps forward past taken slots,
  // wrapping at the end. A hash of 130 starts at slot 130 & 63 = 2 and moves to slot 3 if 2 is
  // taken.
  NameTable(std::initializer_list<std::pair<std::string_view, E>> names) {
    for (const auto& [text, e] : names) {
      const uint64_t h = InternedStore::hash_str(text);
      size_t i = h & kMask;
      while (slots_[i].text.data() != nullptr) i = (i + 1) & kMask;
      slots_[i] = Slot{h, text, e};
    }
  }
  // Relies on the stored hash of `s` being the one hash_str gives for the same text, since that
  // picks the starting slot. The loop ends because the table keeps empty slots: reaching one
  // proves the name was not inserted on this probe path.
  E find(const InternedString& s, E unknown) const {
    const uint64_t h = s.hash();
    for (size_t i = h & kMask;; i = (i + 1) & kMask) {
      const Slot& slot = slots_[i];
      if (slot.text.data() == nullptr) return unknown;
      if (slot.hash == h && same_text(slot.text, s.as_str())) return slot.value;
    }
  }

 private:
  // Must stay a power of two, because kMask works as a remainder only then, and must exceed the
  // number of names, because both loops stop at an empty slot.
  static constexpr size_t kSlots = 64;  // more than twice the longest table, so probes stay short
  static constexpr size_t kMask = kSlots - 1;
  struct Slot {
    uint64_t hash = 0;
    std::string_view text;  // none in an empty slot
    E value{};
  };
  std::array<Slot, kSlots> slots_{};
};

// Built once, on the first call, and shared by later evaluations. Names match byte for byte, so a
// differently cased type is Unknown.
const NameTable<CondType>& cond_types() {
  static const NameTable<CondType> t{
      {"public", CondType::Public},           {"fail_gate", CondType::FailGate},
      {"pass_gate", CondType::PassGate},      {"experiment_group", CondType::ExperimentGroup},
      {"ua_based", CondType::UaBased},        {"ip_based", CondType::IpBased},
      {"user_field", CondType::UserField},    {"environment_field", CondType::EnvironmentField},
      {"current_time", CondType::CurrentTime}, {"user_bucket", CondType::UserBucket},
      {"target_app", CondType::TargetApp},    {"unit_id", CondType::UnitId},
  };
  return t;
}

const NameTable<Op>& operators() {
  static const NameTable<Op> t{
      {"gt", Op::Gt},
      {"gte", Op::Gte},
      {"lt", Op::Lt},
      {"lte", Op::Lte},
      {"version_gt", Op::VersionGt},
      {"version_gte", Op::VersionGte},
      {"version_lt", Op::VersionLt},
      {"version_lte", Op::VersionLte},
      {"version_eq", Op::VersionEq},
      {"version_neq", Op::VersionNeq},
      {"any", Op::Any},
      {"none", Op::None},
      {"str_starts_with_any", Op::StrStartsWithAny},
      {"str_ends_with_any", Op::StrEndsWithAny},
      {"str_contains_any", Op::StrContainsAny},
      {"str_contains_none", Op::StrContainsNone},
      {"any_case_sensitive", Op::AnyCaseSensitive},
      {"none_case_sensitive", Op::NoneCaseSensitive},
      {"str_matches", Op::StrMatches},
      {"before", Op::Before},
      {"after", Op::After},
      {"on", Op::On},
      {"eq", Op::Eq},
      {"neq", Op::Neq},
      {"in_segment_list", Op::InSegmentList},
      {"not_in_segment_list", Op::NotInSegmentList},
      {"array_contains_any", Op::ArrayContainsAny},
      {"array_contains_none", Op::ArrayContainsNone},
      {"array_contains_all", Op::ArrayContainsAll},
      {"not_array_contains_all", Op::NotArrayContainsAll},
  };
  return t;
}

// The compared value: a user's DynamicValue (borrowed or owned), a computed
// number, or nothing (the empty value).
struct Operand {
  // When set, it takes precedence over the number fields. Null together with a false is_number
  // means a missing value, which each operator handles in its own way.
  const DynamicValue* dv = nullptr;
  // Storage for a value made during evaluation. `dv` then points into this same struct, so a
  // copied or moved Operand would still refer to the old one; keep it in place.
  std::optional<DynamicValue> owned;
  bool is_number = false;
  int64_t int_value = 0;
  double float_value = 0;
  // Room for a sign and the 20 digits format_u64 may need.
  char buf[24];
  // A view into `buf`, valid just as long as this Operand stays where it is.
  std::string_view number_text;

  void set_value(const DynamicValue* v) { dv = v; }
  void set_owned(DynamicValue v) {
    owned.emplace(std::move(v));
    dv = &*owned;
  }
  void set_number(int64_t i) {
    is_number = true;
    int_value = i;
    float_value = static_cast<double>(i);
    // Negating the lowest int64 directly would overflow, so one is added before the negation and
    // again after the cast to unsigned. For -5 this gives 4, then 5, and the text "-5"; for the
    // lowest value it gives 9223372036854775807, then 9223372036854775808.
    if (i < 0) {
      buf[0] = '-';
      number_text = std::string_view(buf, format_u64(static_cast<uint64_t>(-(i + 1)) + 1, buf + 1).size() + 1);
    } else {
      number_text = format_u64(static_cast<uint64_t>(i), buf);
    }
  }

  std::optional<double> number() const {
    if (dv) return dv_float(*dv);
    if (is_number) return float_value;
    return std::nullopt;
  }
  std::optional<int64_t> integer() const {
    if (dv) return dv_int(*dv);
    if (is_number) return int_value;
    return std::nullopt;
  }
  // A computed number has no time reading here; compare_time falls back to integer() for it, which
  // is how current_time reaches the time operators.
  std::optional<int64_t> time() const { return dv ? dv_time(*dv) : std::nullopt; }
  std::optional<bool> boolean() const { return dv ? dv_bool(*dv) : std::nullopt; }
  // A missing value counts as null, so an absent field equals a null target.
  bool json_null() const { return dv ? dv_is_null(*dv) : !is_number; }
  std::optional<std::string_view> text() const {
    if (dv) {
      return dv_text(*dv);
    }
    if (is_number) return number_text;
    return std::nullopt;
  }
  // Lower-cased text; numbers are their own lower case.
  std::optional<std::string_view> lower() const {
    if (dv) {
      return dv_lower(*dv);
    }
    if (is_number) return number_text;
    return std::nullopt;
  }
  // The lower-cased text as a key for the target's sets: a borrowed handle
  // (the sets compare hash and text), so nothing is interned.
  const InternedString* lower_key() const {
    // Null when the value is missing or dv_lower_key has no key for it; callers must check.
    if (dv) return dv_lower_key(*dv);
    if (is_number) {
      // The handle is made on first use and kept in the operand, so the returned pointer outlives
      // this call and a second call reuses it.
      if (!lower_handle) lower_handle.emplace(InternedString::intern_str(number_text));
      return &*lower_handle;
    }
    return nullptr;
  }
  mutable std::optional<InternedString> lower_handle;
};

// Handles for the two gate values are made once and returned by reference, so recording an
// exposure needs no lookup of the text.
const InternedString& interned_bool_text(bool b) {
  static const InternedString t = InternedString::from_static("true");
  static const InternedString f = InternedString::from_static("false");
  return b ? t : f;
}

// ---- operators ----

bool compare_numbers(Op op, const Operand& v, const Target& t) {
  const auto a = v.number();
  const auto& b = t.float_value;
  if (!a || !b) return false;
  switch (op) {
    case Op::Gt:
      return *a > *b;
    case Op::Gte:
      return *a >= *b;
    case Op::Lt:
      return *a < *b;
    // Lte, the one operator of this group left.
    default:
      return *a <= *b;
  }
}

// Both sides are read as text and ordered once; each operator then tests the sign. "1.2" against
// "1.2.0" gives 0, so eq, gte and lte hold while gt, lt and neq do not.
bool compare_version_op(Op op, const Operand& v, const Target& t) {
  const auto a = v.text();
  if (!a || !t.string_value) return false;
  const std::optional<int> order = compare_versions(*a, t.string_value->value.as_str());
  // Leaves before the switch, so version_neq also fails on text that cannot be ordered rather than
  // passing as "different".
  if (!order) return false;
  switch (op) {
    case Op::VersionGt:
      return *order > 0;
    case Op::VersionGte:
      return *order >= 0;
    case Op::VersionLt:
      return *order < 0;
    case Op::VersionLte:
      return *order <= 0;
    case Op::VersionEq:
      return *order == 0;
    default:
      return *order != 0;
  }
}

// Equal handles: by hash, then by entry or bytes.
bool same_key(const InternedString& a, const InternedString& b) {
  return a.hash() == b.hash() && (a.same_entry(b) || same_text(a.as_str(), b.as_str()));
}

// Most target lists are short: scanning them skips the bucket division of a probe.
template <class Set>
bool contains_key(const Set& set, const InternedString& key) {
  constexpr size_t kScanLimit = 8;
  // Up to 8 members are scanned; from 9 on the container's own find is used. Both ways must agree
  // on equality, which is why the scan compares hash and text.
  if (set.size() > kScanLimit) return set.find(key) != set.end();
  for (const auto& member : set) {
    if (same_key(member.first, key)) return true;
  }
  return false;
}

bool text_list_match(Op op, const Operand& v, const Target& t) {
  // Only the two case-sensitive operators use the texts as given; the others compare lower-cased
  // value and target.
  const bool ignore_case = op != Op::AnyCaseSensitive && op != Op::NoneCaseSensitive;
  // A missing value is compared as empty text instead of failing early. A none operator against a
  // list holding just "a" thus finds nothing and passes for a user without the field.
  const std::string_view value = (ignore_case ? v.lower() : v.text()).value_or(std::string_view());
  bool found = false;
  // Whole-text matching can go through the keys, so any and none avoid walking a long list. An
  // object target is preferred over an array when both are present; the operators below use the
  // array alone.
  if ((op == Op::Any || op == Op::None) && (t.object_value || t.array_value)) {
    static const InternedString kEmpty;
    const InternedString* key = v.lower_key();
    if (!key) key = &kEmpty;
    found = t.object_value ? contains_key(*t.object_value, *key) : contains_key(*t.array_value, *key);
  } else if (t.array_value) {
    // The key holds the lower-cased text and entry.second the text used for case-sensitive
    // matching. The first hit ends the loop, as one match decides both the plain and the negated
    // operators.
    for (const auto& [lower, entry] : *t.array_value) {
      const std::string_view target = ignore_case ? lower.as_str() : entry.second.as_str();
      switch (op) {
        case Op::StrStartsWithAny:
          found = value.starts_with(target);
          break;
        case Op::StrEndsWithAny:
          found = value.ends_with(target);
          break;
        case Op::StrContainsAny:
        case Op::StrContainsNone:
          found = value.find(target) != std::string_view::npos;
          break;
        default:
          found = value == target;
          break;
      }
      if (found) break;
    }
  }
  // The negated operators share the search and flip its outcome, so with no target list at all
  // they pass and their plain counterparts fail.
  const bool negate = op == Op::None || op == Op::NoneCaseSensitive || op == Op::StrContainsNone;
  return negate ? !found : found;
}

// The pattern must have been compiled onto the target beforehand; nothing is compiled here, and a
// missing one logs a warning and fails the condition.
bool compare_regex(const Operand& v, const Target& t) {
  const auto text = v.text();
  if (!text) return false;
  if (!t.regex_value) {
    elog_w("CompareStrWithRegex",
          "No regex value found. 'str_matches' operators require a call to EvaluatorValue::compile_regex() on the "
          "target value.");
    return false;
  }
  return t.regex_value->is_match(*text);
}

bool compare_time(Op op, const Operand& v, const Target& t) {
  std::optional<int64_t> value = v.time();
  // Values without a time reading, such as a plain or computed number, are tried as integers.
  if (!value) value = v.integer();
  if (!value) return false;
  // Only the user's side is scaled by its size: 1700000000 has 10 digits and becomes
  // 1700000000000. The target is taken as milliseconds already.
  const int64_t value_ms = time_to_millis(*value);
  std::optional<int64_t> target = t.timestamp_value;
  if (!target && t.float_value) {
    const double f = std::trunc(*t.float_value);
    // Converting a double outside the int64 range is undefined, so such targets fail first. The
    // upper bound is strict because 2^63 is itself out of range, and the negated form also rejects
    // NaN, for which both comparisons are false.
    if (!(f >= -9.2233720368547758e18 && f < 9.2233720368547758e18)) return false;
    target = static_cast<int64_t>(f);
  }
  if (!target) return false;
  switch (op) {
    case Op::Before:
      return value_ms < *target;
    case Op::After:
      return value_ms > *target;
    default:
      return same_epoch_day(value_ms, *target);
  }
}

// The target's type picks how the user's value is read, so the same value may equal a string
// target and a number target. neq is the plain negation, which makes a missing value pass neq
// against a target that has a value.
bool compare_eq(const Operand& v, const Target& t) {
  switch (t.value_type) {
    case TargetType::Null:
      return v.json_null();
    case TargetType::Bool: {
      const auto b = v.boolean();
      return b && t.bool_value && *b == *t.bool_value;
    }
    case TargetType::Number: {
      // When the target lacks the value its type promises, it equals just those operands that lack
      // it too. The string, array and object cases follow the same rule.
      if (!t.float_value) return !v.number();
      const auto n = v.number();
      return n && *n == *t.float_value;
    }
    case TargetType::String: {
      if (!t.string_value) return !v.text();
      const auto s = v.text();
      return s && *s == t.string_value->value.as_str();
    }
    case TargetType::Array: {
      const std::vector<DynamicValue>* arr = v.dv ? dv_array(*v.dv) : nullptr;
      if (!t.array_value || !arr) return !t.array_value && !arr;
      if (t.array_value->size() != arr->size()) return false;
      for (const auto& [lower, entry] : *t.array_value) {
        // entry.first is the element's position in the target list, so order matters: target ["a",
        // "b"] does not equal ["b", "a"], because "a" is looked for at position 0. The bound check
        // guards the index below.
        if (entry.first >= arr->size()) return false;
        const std::optional<std::string_view> s = dv_text((*arr)[entry.first]);
        if (!s || *s != entry.second.as_str()) return false;
      }
      return true;
    }
    case TargetType::Object: {
      const bool has = v.dv && dv_has_object(*v.dv);
      if (!t.object_value || !has) return !t.object_value && !has;
      // Equal sizes are checked first, so finding each target key with the same text also rules
      // out extra members on the user's side.
      if (dv_object_size(*v.dv) != t.object_value->size()) return false;
      for (const auto& [key, text] : *t.object_value) {
        const DynamicValue* member = dv_object_get(*v.dv, key.as_str());
        const std::optional<std::string_view> s = member ? dv_text(*member) : std::nullopt;
        if (!s || *s != text.value.as_str()) return false;
      }
      return true;
    }
  }
  return false;
}

// Elements are compared as case-sensitive text; ones without a text never match. For target ["a",
// "b"] and value ["a", "c"], any is true at "a", none is false at "a", all is false at "b" and
// not_all is true at "b".
bool array_contains(Op op, const Operand& v, const Target& t) {
  const std::vector<DynamicValue>* arr = v.dv ? dv_array(*v.dv) : nullptr;
  // A value that is not an array fails all four operators, including the two negated ones.
  if (!arr) return false;
  auto in_value = [&](std::string_view target) {
    return std::any_of(arr->begin(), arr->end(), [&](const DynamicValue& e) {
      const std::optional<std::string_view> s = dv_text(e);
      return s && *s == target;
    });
  };
  if (!t.array_value) {
    // With no target list there is nothing to find and nothing to lack, so none and all hold while
    // any and not_all fail; an empty list ends the same way below.
    return op == Op::ArrayContainsNone || op == Op::ArrayContainsAll;
  }
  for (const auto& [lower, entry] : *t.array_value) {
    const bool found = in_value(entry.second.as_str());
    switch (op) {
      case Op::ArrayContainsAny:
        if (found) return true;
        break;
      case Op::ArrayContainsNone:
        if (found) return false;
        break;
      case Op::ArrayContainsAll:
        if (!found) return false;
        break;
      default:
        if (!found) return true;
        break;
    }
  }
  // No element settled the answer early: none met no match and all met no gap, so both hold.
  return op == Op::ArrayContainsNone || op == Op::ArrayContainsAll;
}

// Users are looked up by the hash of their text, never by the text itself. A missing value or list
// name fails both operators, so not_in_segment_list does not pass for a user without the unit.
bool segment_membership(EvaluatorContext& ctx, Op op, const Operand& v, const Target& t) {
  const auto text = v.text();
  if (!text || !t.string_value) return false;
  const std::string hashed = id_list_hash_id(*text);
  const std::string_view list = t.string_value->value.as_str();
  bool member = false;
  // Memberships supplied with the user replace the in-memory lists entirely: a list absent from
  // them means not a member, with no second lookup. The chosen source is noted in the context
  // either way.
  if (const IdListMemberships* lookups = user_id_list_memberships(ctx.user)) {
    ctx.id_list_source = "EnrichedIdList";
    auto it = lookups->find(hashed);
    member = it != lookups->end() && it->second.count(std::string(list)) > 0;
  } else {
    ctx.id_list_source = "InMemory";
    // Without loaded lists nobody is a member, so not_in_segment_list passes.
    member = ctx.id_lists && ctx.id_lists->contains(list, hashed);
  }
  return op == Op::InSegmentList ? member : !member;
}

// Routes an operator to its group's comparison. Callers reject Unknown beforehand, so the final
// false is a fallback.
bool apply_operator(EvaluatorContext& ctx, Op op, const Operand& v, const Target& t) {
  switch (op) {
    case Op::Gt:
    case Op::Gte:
    case Op::Lt:
    case Op::Lte:
      return compare_numbers(op, v, t);
    case Op::VersionGt:
    case Op::VersionGte:
    case Op::VersionLt:
    case Op::VersionLte:
    case Op::VersionEq:
    case Op::VersionNeq:
      return compare_version_op(op, v, t);
    case Op::Any:
    case Op::None:
    case Op::StrStartsWithAny:
    case Op::StrEndsWithAny:
    case Op::StrContainsAny:
    case Op::StrContainsNone:
    case Op::AnyCaseSensitive:
    case Op::NoneCaseSensitive:
      return text_list_match(op, v, t);
    case Op::StrMatches:
      return compare_regex(v, t);
    case Op::Before:
    case Op::After:
    case Op::On:
      return compare_time(op, v, t);
    case Op::Eq:
      return compare_eq(v, t);
    case Op::Neq:
      return !compare_eq(v, t);
    case Op::InSegmentList:
    case Op::NotInSegmentList:
      return segment_membership(ctx, op, v, t);
    case Op::ArrayContainsAny:
    case Op::ArrayContainsNone:
    case Op::ArrayContainsAll:
    case Op::NotArrayContainsAll:
      return array_contains(op, v, t);
    case Op::Unknown:
      break;
  }
  return false;
}

// ---- condition types ----

void mark_unsupported(EvaluatorContext& ctx, std::string_view what, std::string_view detail) {
  // The message is joined inside a callable, so no string is built when warnings are off. The flag
  // set next makes evaluate_rule stop at this condition.
  elog_w(kTag, [&] { return std::string(what) + std::string(detail); });
  ctx.result.unsupported = true;
}

// Evaluates another gate and uses its value, reusing an earlier result from the context when there
// is one. Both paths add the inner gate's exposures first and then this gate's own, so a repeated
// reference yields the same exposures as the first.
Result<void> evaluate_gate_condition(EvaluatorContext& ctx, const specs::Condition& cond, bool fail_gate) {
  const Target& target = cond.target_value ? **cond.target_value : *specs::EvaluatorValue::empty_static();
  static const InternedString kEmpty = InternedString::from_static("");
  const InternedString& gate = target.string_value ? target.string_value->value : kEmpty;

  bool value = false;
  const InternedString* rule_id = nullptr;
  std::optional<InternedString> owned_rule_id;
  const NestedGateResult* cached = nullptr;
  if (ctx.nested_gate_results) {
    auto it = ctx.nested_gate_results->find(gate.as_str());
    if (it != ctx.nested_gate_results->end()) cached = &it->second;
  }
  if (cached) {
    const NestedGateResult& n = *cached;
    value = n.value;
    // Borrowed from the cached entry, which must stay in place until the exposure is recorded
    // below.
    rule_id = n.rule_id.get();
    ctx.result.secondary_exposures.insert(ctx.result.secondary_exposures.end(), n.secondary_exposures.begin(),
                                          n.secondary_exposures.end());
    if (!n.has_id_type) ctx.result.has_seen_analytical_gates = true;
  } else {
    bool found = false;
    NestedGateResult entry;
    // The callback moves what is needed out of the inner result into `entry`, while the outer
    // result in the context gets just the analytical flag here.
    Result<bool> r = Evaluator::nested(
        ctx, [&] { return Evaluator::evaluate(ctx, gate, SpecKind::Gate); },
        [&](bool f, EvaluatorResult& inner) {
          found = f;
          if (!f) return;
          entry.value = inner.bool_value;
          entry.rule_id = std::move(inner.rule_id);  // borrowed from the specs, or owned
          entry.secondary_exposures = std::move(inner.secondary_exposures);
          entry.sampling_rate = inner.sampling_rate;
          entry.has_id_type = inner.id_type && !inner.id_type->as_str().empty();
          if (inner.has_seen_analytical_gates == std::optional<bool>(true)) {
            ctx.result.has_seen_analytical_gates = true;
          }
        });
    if (!r.ok()) return r.take_error();
    // An unknown gate is not an error: the result is marked unsupported and returned normally, and
    // nothing is cached for the name.
    if (!found) {
      ctx.result.unsupported = true;
      ctx.result.bool_value = false;
      return {};
    }
    if (!entry.has_id_type) ctx.result.has_seen_analytical_gates = true;
    ctx.result.secondary_exposures.insert(ctx.result.secondary_exposures.end(), entry.secondary_exposures.begin(),
                                          entry.secondary_exposures.end());
    value = entry.value;
    if (!ctx.nested_gate_results) ctx.nested_gate_results.emplace();  // a nested gate may have made it
    auto [it, _] = ctx.nested_gate_results->emplace(gate.as_str(), std::move(entry));
    // `entry` has been moved from, so the rule is read through the map's element instead.
    rule_id = it->second.rule_id.get();
  }
  // Gates without a rule id and those named with the "segment:" prefix leave no exposure of their
  // own; the exposures of gates nested in them were already added.
  if (rule_id && !rule_id->as_str().empty() && !gate.as_str().starts_with("segment:")) {
    // Records the gate's own value, before any negation. A fail_gate condition on a gate that is
    // false logs "false" here and then passes.
    ctx.result.secondary_exposures.push_back(SecondaryExposure{gate, interned_bool_text(value), *rule_id});
  }
  ctx.result.bool_value = fail_gate ? !value : value;
  return {};
}

// Works in two steps: the type fills `value`, then the operator tests it against the target. A
// field that cannot be found leaves the operand empty and still goes to the operator, whereas an
// unknown type or operator marks the result unsupported.
Result<void> evaluate_condition(EvaluatorContext& ctx, const specs::Condition& cond) {
  const CondType type = cond_types().find(cond.type, CondType::Unknown);
  if (type == CondType::Public) {
    ctx.result.bool_value = true;
    return {};
  }
  if (type == CondType::PassGate || type == CondType::FailGate) {
    return evaluate_gate_condition(ctx, cond, type == CondType::FailGate);
  }

  Operand value;
  switch (type) {
    case CondType::ExperimentGroup: {
      if (!cond.field) break;
      const InternedString& experiment = cond.field->value;
      std::optional<InternedString> group;
      // The guard entry must cover just the nested evaluation. It is popped before the error check
      // so that a failing evaluation leaves the stack balanced too.
      ctx.experiment_guard.push_back(experiment.as_str());
      Result<bool> r = Evaluator::nested(
          ctx, [&] { return Evaluator::evaluate(ctx, experiment, SpecKind::Experiment); },
          [&](bool found, EvaluatorResult& inner) {
            // Takes an owned group name, since it is used after the callback has ended. An
            // experiment not found leaves the group unset and the operand empty.
            if (found) group = inner.group_name.to_owned();
          });
      ctx.experiment_guard.pop_back();
      if (!r.ok()) return r.take_error();
      if (group) value.set_owned(dv_from_text(group->as_str()));
      break;
    }
    case CondType::UaBased: {
      if (!cond.field) break;
      // A field set directly on the user wins; the user agent text is parsed only without it.
      if (const DynamicValue* direct = get_user_field(ctx.user, *cond.field)) {
        value.set_value(direct);
        break;
      }
      const DynamicValue* ua = get_user_field(ctx.user, std::string_view("userAgent"));
      const std::optional<std::string_view> ua_text = ua ? dv_text(*ua) : std::nullopt;
      if (!ua_text) break;
      ParsedText parsed =
          parse_user_agent_field(cond.field->lowercase_value.as_str(), *ua_text,
                                 ctx.use_third_party_ua_parser);
      // An unloaded parser is returned as an error and ends the evaluation, unlike a field the
      // parser finds no text for, which is just a missing value.
      if (!parsed.loaded) {
        elog_e("UserAgentParser", kUaParserNotLoadedMessage);
        return TavriloErr::CustomError(std::string(kUaParserNotLoadedMessage));
      }
      if (parsed.text) value.set_owned(dv_from_text(*parsed.text));
      break;
    }
    case CondType::IpBased: {
      if (!cond.field) break;
      if (const DynamicValue* direct = get_user_field(ctx.user, *cond.field)) {
        value.set_value(direct);
        break;
      }
      // Country is the one field derived from the address; other names stay missing unless the
      // user supplies them.
      if (cond.field->lowercase_value.as_str() != "country") break;
      const DynamicValue* ip = get_user_field(ctx.user, std::string_view("ip"));
      const std::optional<std::string_view> ip_text = ip ? dv_text(*ip) : std::nullopt;
      if (!ip_text) break;
      CountryResult country = lookup_country(*ip_text);
      if (country.status == CountryResult::Status::NotLoaded) {
        elog_e("CountryLookup", kCountryNotLoadedMessage);
        return TavriloErr::CustomError(std::string(kCountryNotLoadedMessage));
      }
      if (country.status == CountryResult::Status::LockFailure) {
        elog_e("CountryLookup", kCountryLockMessage);
        return TavriloErr::LockFailure(std::string(kCountryLockMessage));
      }
      if (country.country) value.set_owned(dv_from_text(*country.country));
      break;
    }
    case CondType::UserField:
      if (cond.field) value.set_value(get_user_field(ctx.user, *cond.field));
      break;
    case CondType::EnvironmentField:
      if (cond.field) value.set_value(get_environment_field(ctx.user, *cond.field));
      break;
    case CondType::CurrentTime:
      value.set_number(context_now_ms(ctx));
      break;
    // Hashes salt and unit into a stable bucket from 0 to 999, so the same pair lands in the same
    // place. A hash of 12345678 gives 678; with "lt" and target 100, buckets 0 to 99 pass, a tenth
    // of the range.
    case CondType::UserBucket: {
      std::string_view salt;
      uint64_t salt_hash = 0;
      if (cond.additional_values) {
        static const InternedString kSalt = InternedString::from_static("salt");
        auto it = cond.additional_values->find(kSalt);
        if (it != cond.additional_values->end()) {
          salt = it->second.as_str();
          salt_hash = it->second.hash();
        }
      }
      const DynamicValue* unit = get_unit_id(ctx.user, cond.id_type);
      const std::optional<std::string_view> unit_text = unit ? dv_text(*unit) : std::nullopt;
      // A user without the unit still gets a bucket, from an empty part, so such users share one
      // bucket per salt.
      const HashPart unit_part =
          unit_text ? HashPart{*unit_text, InternedStore::hash_str(*unit_text)} : HashPart{std::string_view(), 0};
      const uint64_t h = ctx.hashing.hash2(HashPart{salt, salt_hash}, unit_part);
      value.set_number(static_cast<int64_t>(h % 1000));
      break;
    }
    case CondType::TargetApp:
      value.set_value(ctx.app_id);
      break;
    case CondType::UnitId:
      value.set_value(get_unit_id(ctx.user, cond.id_type));
      break;
    // Reached for Unknown alone, as the public and gate types have returned above.
    default:
      mark_unsupported(ctx, "Unsupported - Unknown condition type: ", cond.type.as_str());
      return {};
  }

  if (!cond.operator_) {
    mark_unsupported(ctx, "Unsupported - Operator is None", {});
    return {};
  }
  const Op op = operators().find(*cond.operator_, Op::Unknown);
  if (op == Op::Unknown) {
    mark_unsupported(ctx, "Unsupported - Unknown operator: ", cond.operator_->as_str());
    return {};
  }
  // A condition without a target is compared with the shared empty value, so operators see absent
  // fields rather than a null pointer.
  const Target& target = cond.target_value ? **cond.target_value : *specs::EvaluatorValue::empty_static();
  ctx.result.bool_value = apply_operator(ctx, op, value, target);
  return {};
}

}  // namespace

// Passes when all conditions pass, and so also when there are none. A failed condition does not
// stop the loop: the later ones still run and can add exposures or mark the result unsupported.
Result<void> Evaluator::evaluate_rule(EvaluatorContext& ctx, const specs::Rule& rule) {
  bool all_passed = true;
  for (const InternedString& key : rule.conditions) {
    const specs::Condition* cond = ctx.specs_data.condition_map.get(key);
    if (!cond) {
      elog_w(kTag, [&] { return "Unsupported - Condition not found: " + std::string(key.as_str()); });
      ctx.result.unsupported = true;
      return {};
    }
    Result<void> r = evaluate_condition(ctx, *cond);
    if (!r.ok()) return r;
    if (ctx.result.unsupported) return {};
    // Each condition overwrites the shared bool_value, so failures are collected separately.
    // Outcomes true, false, true leave true in the context, and the final assignment sets false.
    if (!ctx.result.bool_value) all_passed = false;
  }
  ctx.result.bool_value = all_passed;
  return {};
}

}  // namespace tavrilo::eval
