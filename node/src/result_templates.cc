/*
 * Turns one result object into JavaScript source, compiles that source into a function and keeps
 * the function for later calls. A LiteralWriter appends to one string and drops its ok flag once a
 * value cannot be written faithfully; compile then refuses the text. ResultTemplates::find looks
 * up the entry, has it written and compiled, and hands back the function, which make calls with
 * the varying members as arguments.
 */
#include "result_templates.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "module_data.h"

namespace tavrilo::napi {

namespace {

// Deeper or larger values keep the member-by-member conversion.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxSource = 32 * 1024;

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0. Ill-formed input would be
// decoded with replacement characters by the conversion, which a literal does not mimic.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  size_t n = 0;
  // These bounds apply to the second byte only. Raising lo after 0xE0 or 0xF0 rejects overlong
  // forms, lowering hi after 0xED rejects surrogates, and lowering it after 0xF4 rejects code
  // points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

// The name goes in unquoted and unescaped, so it must already be a valid property name. open sets
// first_ and close clears it, so a key after a nested object still gets its comma: {a: {b: 1}, c:
// 2}.
void LiteralWriter::key(const char* name) {
  if (!first_) out_ += ", ";
  first_ = false;
  out_ += name;
  out_ += ": ";
}

void LiteralWriter::text(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence(s, i);
    if (n == 0) {
      ok_ = false;
      return;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1 && (c < 0x20 || c == '"' || c == '\\' || c == 0x7F)) {
      out_ += "\\u00";
      out_ += kHex[c >> 4];
      out_ += kHex[c & 0xF];
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out_ += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out_.append(s.data() + i, n);
    }
    i += n;
  }
  out_ += '"';
}

void LiteralWriter::null() { out_ += "null"; }

void LiteralWriter::boolean(bool b) { out_ += b ? "true" : "false"; }

void LiteralWriter::number(double d) {
  if (std::isnan(d)) {
    out_ += "NaN";
  } else if (std::isinf(d)) {
    out_ += d < 0 ? "-Infinity" : "Infinity";
  } else {
    // The shortest text that reads back as this double.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), d);
    if (ec != std::errc()) {
      ok_ = false;
      return;
    }
    out_.append(buf, end);
  }
}

void LiteralWriter::argument() {
  out_ += 'a';
  out_ += std::to_string(arguments_++);
}

void LiteralWriter::json(const json::JsonTree& value) { json_at(value, 0); }

// The root is depth 0, so up to 32 levels may nest below it. After a failure each further call
// returns at once, and the half-written text is never compiled.
void LiteralWriter::json_at(const json::JsonTree& value, int depth) {
  using T = json::JsonTree::value_t;
  if (!ok_ || depth > kMaxDepth || out_.size() > kMaxSource) {
    ok_ = false;
    return;
  }
  switch (value.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      return null();
    case T::boolean:
      return boolean(value.get<bool>());
    case T::number_unsigned:
      // JavaScript numbers are doubles, so large integers round here: 9007199254740993 is written
      // as 9007199254740992.
      return number(static_cast<double>(value.get<uint64_t>()));
    case T::number_integer:
      return number(static_cast<double>(value.get<int64_t>()));
    case T::number_float:
      return number(value.get<double>());
    case T::string:
      return text(value.get_ref<const std::string&>());
    case T::array: {
      out_ += '[';
      bool first = true;
      for (const json::JsonTree& element : value) {
        if (!first) out_ += ", ";
        first = false;
        json_at(element, depth + 1);
      }
      out_ += ']';
      return;
    }
    case T::object: {
      out_ += '{';
      bool first = true;
      for (const auto& [k, element] : value.items()) {
        // A literal's "__proto__" sets the prototype where the conversion assigns.
        if (k == "__proto__") {
          ok_ = false;
          return;
        }
        if (!first) out_ += ", ";
        first = false;
        text(k);
        out_ += ": ";
        json_at(element, depth + 1);
      }
      out_ += '}';
      return;
    }
  }
}

ResultTemplates::Entry* ResultTemplates::lookup(napi_env env, const OutcomeKey& key,
                                                const specs::DynamicReturnable* value) {
  if (key.overflowed()) return nullptr;
  auto it = entries_.find(key);
  if (it != entries_.end()) return &it->second;
  // Clearing comes before the insertion, so the returned pointer stays good; it lasts until the
  // next clear, as the map does not move its entries on rehash.
  if (entries_.size() >= kMaxEntries) clear(env);
  Entry& e = entries_[key.stored()];
  if (value != nullptr) e.value = *value;
  return &e;
}

void ResultTemplates::compile(napi_env env, Entry& e, const LiteralWriter& w) {
  // Set first so that each early return leaves the entry marked, and find does not compile it
  // again.
  e.failed = true;
  if (!w.ok() || w.body().size() > kMaxSource) return;
  std::string source = "(function (";
  for (size_t i = 0; i < w.arguments(); ++i) source += (i ? ", a" : "a") + std::to_string(i);
  // The outer parentheses make this an expression, so running the script yields the function
  // itself, such as (function (a0) { 'use strict'; return {x: a0}; }).
  source += ") { 'use strict'; return " + w.body() + "; })";
  napi_value script = nullptr;
  napi_value fn = nullptr;
  if (napi_create_string_utf8(env, source.data(), source.size(), &script) != napi_ok) return;
  if (napi_run_script(env, script, &fn) != napi_ok) {
    // A value the parser refused (its nesting, say): keep converting it member by member.
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored = nullptr;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    return;
  }
  // The count of 1 makes the reference strong; the fn handle alone would lapse with its handle
  // scope and the function could be collected.
  if (napi_create_reference(env, fn, 1, &e.fn) != napi_ok) {
    e.fn = nullptr;
    return;
  }
  e.failed = false;
}

Outcome<napi_value> ResultTemplates::function(napi_env env, Entry& e) {
  napi_value fn = nullptr;
  NAPI_TRY(check(napi_get_reference_value(env, e.fn, &fn), "Failed to read a result template"));
  return fn;
}

Outcome<napi_value> ResultTemplates::make(napi_env env, napi_value fn, const napi_value* args, size_t count) {
  napi_value receiver = nullptr;
  NAPI_TRY(check(napi_get_undefined(env, &receiver)));
  napi_value out = nullptr;
  NAPI_TRY(check(napi_call_function(env, receiver, fn, count, args, &out), "Failed to create a result object"));
  return out;
}

// Entry has no destructor that frees its reference, so each must be deleted before the map is
// emptied.
void ResultTemplates::clear(napi_env env) {
  for (auto& [key, e] : entries_) {
    if (e.fn != nullptr) napi_delete_reference(env, e.fn);
  }
  entries_.clear();
}

void ResultTemplates::release(napi_env env) { clear(env); }

ResultTemplates* result_templates(napi_env env) {
  ModuleData* data = module_data(env);
  return data != nullptr ? &data->templates : nullptr;
}

}  // namespace tavrilo::napi
