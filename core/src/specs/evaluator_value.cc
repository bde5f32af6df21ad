/*
 * Builds the typed views of a condition's target from its raw JSON and shares them through a
 * process-wide store keyed by hash and raw text. A lookup that misses parses the text once, fills
 * the views that suit its JSON kind and inserts the result. Patterns are not compiled at that
 * point: compile_regex() does it on request, working on a copy because other handles may be
 * reading the stored entry. Matching runs under limits set when the pattern is compiled.
 */
#include "specs/evaluator_value.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/output_logger.h"

namespace tavrilo::specs {
namespace {

using Ref = InternRef<MemoizedEvaluatorValue>;

InternStore<MemoizedEvaluatorValue>& store() { return InternStore<MemoizedEvaluatorValue>::global(); }

// The text of a set member or object value: a string's own text, else its
// compact JSON text.
json::JsonStatus element_text(json::JsonIn& in, std::string* out) {
  json::JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind == json::JsonKind::kString) {
    std::string_view s;
    TAVRILO_JSON_TRY(in.read_string(&s));
    out->assign(s);
    return json::JsonStatus::Ok();
  }
  json::JsonTree tree;
  TAVRILO_JSON_TRY(in.read_tree(&tree));
  *out = json::to_json_text(tree);
  return json::JsonStatus::Ok();
}

// The first timestamp reading that succeeds wins, with integers first: "1700000000000" is taken as
// the number it spells and never reaches the date parsers. The date form without a zone is the
// last resort.
void fill_string_views(MemoizedEvaluatorValue& v, std::string_view s) {
  v.value_type = MemoizedEvaluatorValue::ValueType::String;
  v.float_value = parse_f64_str(s);
  if (auto i = parse_i64_str(s)) {
    v.timestamp_value = *i;
  } else if (auto t = parse_rfc3339_ms(s)) {
    v.timestamp_value = *t;
  } else {
    v.timestamp_value = parse_naive_datetime_ms(s);
  }
  v.string_value = DynamicString::from_str(s);
}

// Fills the views of one JSON kind and leaves the others unset, so a number gets float_value but
// no timestamp_value. On an error v may be half filled, as array_value and object_value are
// created before their elements are read; the caller has to reset it.
json::JsonStatus build_views(json::JsonIn& in, MemoizedEvaluatorValue& v) {
  using VT = MemoizedEvaluatorValue::ValueType;
  json::JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  switch (kind) {
    case json::JsonKind::kNull:
      v.value_type = VT::Null;
      return in.skip();
    case json::JsonKind::kBool: {
      bool b = false;
      TAVRILO_JSON_TRY(in.read_bool(&b));
      v.value_type = VT::Bool;
      v.bool_value = b;
      return json::JsonStatus::Ok();
    }
    case json::JsonKind::kNumber: {
      json::JsonNumber n;
      TAVRILO_JSON_TRY(in.read_number(&n));
      v.value_type = VT::Number;
      v.float_value = n.as_double();
      return json::JsonStatus::Ok();
    }
    case json::JsonKind::kString: {
      std::string_view s;
      TAVRILO_JSON_TRY(in.read_string(&s));
      fill_string_views(v, s);
      return json::JsonStatus::Ok();
    }
    case json::JsonKind::kArray: {
      v.value_type = VT::Array;
      auto& set = v.array_value.emplace();
      return in.read_array([&](size_t pos, json::JsonIn& el) -> json::JsonStatus {
        std::string text;
        TAVRILO_JSON_TRY(element_text(el, &text));
        // Both forms interned; one handle serves when the text is already lower case.
        InternedString written = InternedString::intern_str(text);
        std::string lower = unicode_lowercase(text);
        InternedString lowered = lower == text ? written : InternedString::from_str(std::move(lower));
        // Elements that differ only in case share a key, and the later one wins: ["US","us"]
        // leaves the single key "us" with the second element's position and the text "us".
        set.insert_or_assign(std::move(lowered), std::make_pair(uint64_t(pos), std::move(written)));
        return json::JsonStatus::Ok();
      });
    }
    case json::JsonKind::kObject: {
      v.value_type = VT::Object;
      auto& obj = v.object_value.emplace();
      return in.read_object([&](std::string_view key, json::JsonIn& member) -> json::JsonStatus {
        std::string text;
        TAVRILO_JSON_TRY(element_text(member, &text));
        // Keys keep their case here, unlike array elements. A repeated key keeps its last value,
        // and a member such as 5 is stored as the text "5".
        obj.insert_or_assign(InternedString::intern_str(key), DynamicString::from_str(text));
        return json::JsonStatus::Ok();
      });
    }
  }
  return json::JsonStatus::Ok();
}

}  // namespace

// ---- CompiledRegex ----

std::shared_ptr<const CompiledRegex> CompiledRegex::compile(std::string_view pattern) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (!cctx) return nullptr;
  // The nesting limit is read during compilation, so it has to be in the context before
  // pcre2_compile runs. The context is not needed afterwards and is freed on success and failure
  // alike.
  pcre2_set_parens_nest_limit(cctx, kNestLimit);
  int errcode = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &errcode, &erroff, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) return nullptr;
  pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
  if (!mctx) {
    pcre2_code_free(code);
    return nullptr;
  }
  // These limits act through the match context, so search() must pass mctx_ on each match; without
  // it PCRE2 falls back to its own defaults.
  pcre2_set_match_limit(mctx, kMatchLimit);
  pcre2_set_depth_limit(mctx, kDepthLimit);
  std::shared_ptr<CompiledRegex> re(new CompiledRegex());
  re->code_ = code;
  re->mctx_ = mctx;
  // A failed JIT compile is not an error: pcre2_match then interprets the same code, and jit_
  // merely records which way it went.
  re->jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  re->pattern_ = std::string(pattern);
  return re;
}

CompiledRegex::~CompiledRegex() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(mctx_));
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

// Match data is written during a match, so each thread has its own, reused across patterns. That
// lets threads search one shared CompiledRegex at the same time.
CompiledRegex::MatchResult CompiledRegex::search(std::string_view subject) const {
  // One ovector pair is enough to learn whether there is a match.
  thread_local struct MatchData {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~MatchData() { pcre2_match_data_free(md); }
  } data;
  if (!data.md) return MatchResult::Error;
  int rc = pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), 0, 0, data.md, static_cast<pcre2_match_context*>(mctx_));
  // Zero is a match too: PCRE2 returns it when the ovector is too small for the captures. Pattern
  // (a)b on "ab" needs two pairs, but there is one, so rc is 0.
  if (rc >= 0) return MatchResult::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return MatchResult::NoMatch;
  return MatchResult::Error;
}

// ---- MemoizedEvaluatorValue / EvaluatorValue ----

EvaluatorValue MemoizedEvaluatorValue::from_raw_json(std::string_view raw) {
  return from_raw_json(raw, InternedStore::hash_str(raw));
}

EvaluatorValue MemoizedEvaluatorValue::from_raw_json(std::string_view raw, uint64_t hash) {
  if (const auto* hit = store().get(hash, raw)) return EvaluatorValue(EvaluatorValue::Form::Shared, Ref::adopt(hit), hash);
  auto* fresh = new MemoizedEvaluatorValue();
  fresh->raw = std::string(raw);
  json::JsonStatus st = json::read_json_text(raw, [&](json::JsonIn& in) { return build_views(in, *fresh); });
  if (!st.ok()) {
    // The raw text must outlive the reset because intern_text() returns it, and the store confirms
    // a hash hit against it.
    std::string keep = std::move(fresh->raw);
    *fresh = MemoizedEvaluatorValue();  // nothing of a half-built value survives (the count stays)
    fresh->raw = std::move(keep);
    if (log_level_enabled(LogLevel::Error)) {
      log_message("EvaluatorValue", LogLevel::Error,
                  "Failed to convert raw value to MemoizedEvaluatorValue: " + st.to_string());
    }
  }
  // A value that failed to parse is stored as well, so while it stays there the same bad text is
  // neither parsed nor logged again.
  return EvaluatorValue(EvaluatorValue::Form::Shared, Ref::adopt(store().insert(hash, fresh)), hash);
}

const EvaluatorValue& EvaluatorValue::empty_static() {
  static const EvaluatorValue* empty =
      new EvaluatorValue(Form::Shared, Ref::adopt(new MemoizedEvaluatorValue()), 0);  // never released
  return *empty;
}

void EvaluatorValue::compile_regex() {
  if (form_ == Form::Static) {
    if (!value_->regex_value && log_level_enabled(LogLevel::Error))
      log_message("EvaluatorValue", LogLevel::Error, "Cannot compile regex for static EvaluatorValue");
    return;
  }
  if (value_->regex_value) return;
  // Entries are shared and immutable: compile into a private copy, then
  // publish the copy as the store's entry for this text.
  auto* copy = new MemoizedEvaluatorValue(*value_);
  // Targets that are not strings have no string_value and get no pattern. A pattern that does not
  // compile leaves regex_value null, so a later call tries again. Handles taken before this call
  // keep the old entry and do not see the new pattern.
  if (copy->string_value) copy->regex_value = CompiledRegex::compile(copy->string_value->value.as_str());
  store().replace(hash_, copy);
  value_ = Ref::adopt(copy);  // releases the entry this handle held
}

}  // namespace tavrilo::specs
