// Result objects made by a function compiled for one outcome of an evaluation.
//
// Most of a result object is fixed by the outcome: the spec's name, the rule (its ID and its
// returned value), the ID type and the details. For an outcome seen often enough, the object
// is written once as the literal of a small compiled function; each call of it makes a new,
// independent object (nested values included) in one step, so a caller that changes a result
// changes only its own copy. The members that vary per call (a layer's `__exposure`, a
// non-empty list of secondary exposures) are the function's arguments.
//
// An outcome is keyed by its texts and numbers and by the identity of the returned value,
// which the cache keeps alive while it holds the key. Values that a literal cannot give
// exactly as the member-by-member conversion does (a "__proto__" key, invalid UTF-8, deep or
// very large values) are never compiled. One cache per environment, used on its thread only.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding_error.h"
#include "outcome_key.h"
#include "tavrilo/evaluation.h"
#include "tavrilo/results.h"

namespace tavrilo::napi {

// The source of one result object literal, written member by member in key order.
class LiteralWriter {
 public:
  void key(const char* name);
  void text(std::string_view s);
  void null();
  void boolean(bool b);
  void number(double d);
  void json(const json::JsonTree& value);
  // The next argument of the compiled function.
  void argument();
  void open() {
    out_ += '{';
    first_ = true;
  }
  void fail() { ok_ = false; }
  void empty_array() { out_ += "[]"; }
  void close() {
    out_ += '}';
    first_ = false;
  }

  bool ok() const { return ok_; }
  size_t arguments() const { return arguments_; }
  const std::string& body() const { return out_; }

 private:
  void json_at(const json::JsonTree& value, int depth);
  std::string out_;
  size_t arguments_ = 0;
  bool first_ = true;
  bool ok_ = true;
};

class ResultTemplates {
 public:
  // The compiled function for `key`, or null while the outcome is not (or cannot be) compiled.
  // `value` is the returned value the key names by identity, kept alive with the key; `write`
  // fills a LiteralWriter with the object's members when the outcome is compiled.
  template <class Write>
  Outcome<napi_value> find(napi_env env, const OutcomeKey& key, const specs::DynamicReturnable* value, Write&& write) {
    Entry* e = lookup(env, key, value);
    if (e == nullptr) return static_cast<napi_value>(nullptr);
    if (e->fn == nullptr) {
      if (e->failed || ++e->hits < kCompileAfter) return static_cast<napi_value>(nullptr);
      LiteralWriter w;
      write(w);
      compile(env, *e, w);
      if (e->fn == nullptr) return static_cast<napi_value>(nullptr);
    }
    return function(env, *e);
  }
  // A cleared key for the next `find`.
  OutcomeKey& scratch_key() {
    scratch_.clear();
    return scratch_;
  }
  // Calls a function `find` gave.
  static Outcome<napi_value> make(napi_env env, napi_value fn, const napi_value* args, size_t count);
  // Drops every reference; called when the environment's module data goes.
  void release(napi_env env);

 private:
  // An outcome compiles on its second sight, so one seen once costs no compilation.
  static constexpr uint32_t kCompileAfter = 2;
  // Past this many outcomes the cache starts over: a working set larger than this is never
  // compiled, and then costs only the key.
  static constexpr size_t kMaxEntries = 4096;

  struct Entry {
    specs::DynamicReturnable value;  // keeps the keyed identity alive
    napi_ref fn = nullptr;
    uint32_t hits = 0;
    bool failed = false;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const OutcomeKey::Stored& k) const { return k.hash; }
    size_t operator()(const OutcomeKey& k) const { return k.hash(); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const OutcomeKey::Stored& a, const OutcomeKey::Stored& b) const {
      return a.words == b.words && a.texts == b.texts;
    }
    bool operator()(const OutcomeKey& a, const OutcomeKey::Stored& b) const { return a.matches(b); }
    bool operator()(const OutcomeKey::Stored& a, const OutcomeKey& b) const { return b.matches(a); }
  };

  Entry* lookup(napi_env env, const OutcomeKey& key, const specs::DynamicReturnable* value);
  void compile(napi_env env, Entry& e, const LiteralWriter& w);
  Outcome<napi_value> function(napi_env env, Entry& e);
  void clear(napi_env env);

  std::unordered_map<OutcomeKey::Stored, Entry, Hash, Equal> entries_;
  OutcomeKey scratch_;
};

// The module's cache in `env`; null before the module registered there.
ResultTemplates* result_templates(napi_env env);

}  // namespace tavrilo::napi
