#include "specs/specs_response.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

#include "base/output_logger.h"

namespace tavrilo::specs {
namespace {

// Reads the record `T` from a whole JSON text.
template <class T>
ReadResult<T> read_text(std::string_view text) {
  T out{};
  json::JsonStatus st = json::read_json_text(text, out);
  if (!st.ok()) return st.take_error();
  return out;
}

// A body that is not in memory is read whole first; in-memory bodies are
// parsed where they lie.
json::JsonStatus read_body(ResponseData& data, json::ReadFn fn, std::string& scratch) {
  if (auto r = data.body().rewind(); !r.ok()) return json::JsonStatus(JsonError{r.error().message, 0, 0});
  if (auto padded = data.body().padded_bytes()) {
    return json::read_json_padded_view(padded->data, padded->size, padded->capacity, fn);
  }
  auto n = data.body().read_to_end(scratch);
  if (!n.ok()) return json::JsonStatus(JsonError{n.error().message, 0, 0});
  return json::read_json_padded(scratch, fn);
}

constexpr size_t kBlock = 32;

// Runs body(begin, end) over [0, n) in blocks of kBlock indices: on the
// calling thread for small inputs, else over a few helper threads that are
// joined before returning.
template <class Body>
void parallel_blocks(size_t n, size_t min_per_thread, Body&& body) {
  size_t threads = std::min<size_t>(std::thread::hardware_concurrency(), 8);
  if (threads > n / std::max<size_t>(min_per_thread, 1)) threads = n / std::max<size_t>(min_per_thread, 1);
  if (threads <= 1) {
    for (size_t i = 0; i < n; i += kBlock) body(i, std::min(n, i + kBlock));
    return;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    ReadCache cache;  // one per helper thread
    for (;;) {
      size_t start = next.fetch_add(kBlock, std::memory_order_relaxed);
      if (start >= n) return;
      body(start, std::min(n, start + kBlock));
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();
}

// Runs body(i) for i in [0, n), as parallel_blocks does.
template <class Body>
void parallel_for(size_t n, size_t min_per_thread, Body&& body) {
  parallel_blocks(n, min_per_thread, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) body(i);
  });
}

// Like parallel_blocks, and the calling thread runs then(i) for every i in
// order, each as soon as the block of i has finished, while helpers go on
// with later blocks.
template <class Body, class Then>
void parallel_blocks_then(size_t n, size_t min_per_thread, Body&& body, Then&& then) {
  size_t threads = std::min<size_t>(std::thread::hardware_concurrency(), 8);
  if (threads > n / std::max<size_t>(min_per_thread, 1)) threads = n / std::max<size_t>(min_per_thread, 1);
  if (threads <= 1) {
    for (size_t i = 0; i < n; i += kBlock) body(i, std::min(n, i + kBlock));
    for (size_t i = 0; i < n; ++i) then(i);
    return;
  }
  const size_t blocks = (n + kBlock - 1) / kBlock;
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[blocks]);
  for (size_t b = 0; b < blocks; ++b) done[b].store(false, std::memory_order_relaxed);
  std::atomic<size_t> next{0};
  auto work = [&] {
    ReadCache cache;  // one per helper thread
    for (;;) {
      const size_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      body(b * kBlock, std::min(n, b * kBlock + kBlock));
      done[b].store(true, std::memory_order_release);
      done[b].notify_one();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  for (size_t t = 0; t < threads; ++t) helpers.emplace_back(work);
  for (size_t b = 0; b < blocks; ++b) {
    done[b].wait(false, std::memory_order_acquire);
    for (size_t i = b * kBlock, end = std::min(n, i + kBlock); i < end; ++i) then(i);
  }
  for (auto& h : helpers) h.join();
}

}  // namespace

// ---- parameters ----

}  // namespace tavrilo::specs

namespace tavrilo::json {

using tavrilo::specs::Parameter;

namespace {

// Tries one parameter kind on the buffered value. A key the kind knows that
// appeared twice in the document fails the try.
template <class Kind>
bool try_kind(const JsonTree& buffered, const std::vector<std::string>& repeated, Parameter& out) {
  if (!repeated.empty()) {
    static constexpr auto fields = Kind::json_fields();
    bool clash = false;
    std::apply([&](const auto&... f) { ((clash = clash || std::find(repeated.begin(), repeated.end(), f.key) != repeated.end()), ...); },
               fields);
    if (clash) return false;
  }
  Kind k{};
  if (!read_json_tree(buffered, k).ok()) return false;
  out = std::move(k);
  return true;
}

}  // namespace

JsonStatus JsonRead<Parameter>::read(JsonIn& in, Parameter& out) {
  // Buffer the value once (keeping note of repeated keys, which a tree
  // cannot hold), then try the five kinds in declaration order.
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  JsonTree buffered;
  std::vector<std::string> repeated;
  if (kind == JsonKind::kObject) {
    buffered = JsonTree::object();
    TAVRILO_JSON_TRY(in.read_object([&](std::string_view key, JsonIn& value) -> JsonStatus {
      JsonTree v;
      TAVRILO_JSON_TRY(value.read_tree(&v));
      std::string k(key);
      if (buffered.contains(k)) repeated.push_back(k);
      buffered[k] = std::move(v);
      return JsonStatus::Ok();
    }));
  } else {
    TAVRILO_JSON_TRY(in.read_tree(&buffered));
  }
  using namespace tavrilo::specs;
  if (try_kind<StaticValueParameter>(buffered, repeated, out) || try_kind<GateParameter>(buffered, repeated, out) ||
      try_kind<DynamicConfigParameter>(buffered, repeated, out) ||
      try_kind<ExperimentParameter>(buffered, repeated, out) || try_kind<LayerParameter>(buffered, repeated, out)) {
    return JsonStatus::Ok();
  }
  return in.fail(msg::untagged_mismatch("Parameter"));
}

}  // namespace tavrilo::json

namespace tavrilo::specs {

// ---- condition map ----

namespace {

struct PendingTarget {
  Condition* condition;
  std::string_view raw;
};

// Member by member on the reading thread; targets are only captured.
json::JsonStatus read_conditions_serially(json::JsonIn& in, ConditionMap& out, std::vector<PendingTarget>& pending) {
  DeferredTargets deferred;
  return json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
    Condition c;
    TAVRILO_JSON_TRY(json::read_value(value, c));
    Condition& stored = out.put(InternedString::intern_str(key), std::move(c));
    if (auto raw = deferred.take()) pending.push_back({&stored, *raw});
    return json::JsonStatus::Ok();
  });
}

// Captures each member's text by its brackets, then reads the members where
// they lie on helper threads while this one stores them in document order.
// Any failure gives false: only the serial read knows the exact error.
bool read_conditions_split(json::JsonIn& in, const json::JsonIn::TextSpot& spot, ConditionMap& out,
                           std::vector<PendingTarget>& pending, json::JsonStatus* capture) {
  struct Member {
    std::string_view key;
    std::string_view raw;
  };
  std::vector<Member> members;
  *capture = json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
    std::string_view raw;
    TAVRILO_JSON_TRY(value.read_raw_unchecked(&raw));
    members.push_back({key, raw});
    return json::JsonStatus::Ok();
  });
  if (!capture->ok()) return false;
  struct Decoded {
    ConditionMap::Node node;
    std::optional<std::string_view> target;
  };
  std::vector<Decoded> decoded(members.size());
  std::atomic<bool> failed{false};
  const size_t depth = spot.depth + 1;  // of the map's members
  pending.reserve(members.size());
  auto store = [&](size_t i) {
    Decoded& d = decoded[i];
    if (d.node.empty()) return;  // its read failed: the map is read again
    Condition& stored = out.put(std::move(d.node));
    if (d.target) pending.push_back({&stored, *d.target});
  };
  parallel_blocks_then(members.size(), 256, [&](size_t begin, size_t end) {
    // The keys' slots are fetched first, so that their misses overlap
    // the decodes.
    auto& strings = InternedStore::strings();
    std::array<uint64_t, kBlock> key_hash;
    for (size_t i = begin; i < end; ++i) {
      key_hash[i - begin] = InternedStore::hash_str(members[i].key);
      strings.prefetch(key_hash[i - begin], 0);
    }
    for (size_t i = begin; i < end; ++i) {
      if (failed.load(std::memory_order_relaxed)) return;
      strings.prefetch(key_hash[i - begin], 1);
      DeferredTargets deferred;
      Condition c;
      json::JsonStatus st =
          json::read_json_slice(spot, members[i].raw, depth, [&](json::JsonIn& v) { return json::read_value(v, c); });
      if (!st.ok()) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      decoded[i].target = deferred.take();
      decoded[i].node =
          ConditionMap::make_node(InternedString::intern_hashed(members[i].key, key_hash[i - begin]), std::move(c));
    }
  }, store);
  return !failed.load();
}

}  // namespace

json::JsonStatus ReadConditionMap::operator()(json::JsonIn& in, ConditionMap& out) const {
  // Conditions are read first; their targets are converted afterwards, on
  // several threads for a large map (each distinct text once).
  std::vector<PendingTarget> pending;
  json::JsonIn::TextSpot spot;
  if (in.text_spot(&spot) && spot.depth <= 1) {
    json::JsonStatus capture;
    if (!read_conditions_split(in, spot, out, pending, &capture)) {
      out = ConditionMap();
      pending.clear();
      TAVRILO_JSON_TRY(json::reread_json_value(
          spot, [&](json::JsonIn& again) { return read_conditions_serially(again, out, pending); }));
      if (!capture.ok()) return capture;  // this input cannot go on past the map
    }
  } else {
    TAVRILO_JSON_TRY(read_conditions_serially(in, out, pending));
  }
  // A repeated key reused its stored condition: only its last target counts.
  if (out.size() < pending.size()) {
    std::unordered_map<Condition*, size_t> last;
    for (size_t i = 0; i < pending.size(); ++i) last[pending[i].condition] = i;
    std::vector<PendingTarget> kept;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (last[pending[i].condition] == i) kept.push_back(pending[i]);
    }
    pending.swap(kept);
  }
  parallel_blocks(pending.size(), 1024, [&](size_t begin, size_t end) {
    // Most targets are already stored: a block's slots, then entries, then
    // texts are fetched ahead of its lookups, so that their misses overlap.
    auto& values = InternStore<MemoizedEvaluatorValue>::global();
    std::array<uint64_t, kBlock> hash;
    for (size_t i = begin; i < end; ++i) {
      hash[i - begin] = InternedStore::hash_str(pending[i].raw);
      values.prefetch(hash[i - begin], 0);
      __builtin_prefetch(&pending[i].condition->target_value);
    }
    for (int step = 1; step <= 2; ++step) {
      for (size_t i = begin; i < end; ++i) values.prefetch(hash[i - begin], step);
    }
    for (size_t i = begin; i < end; ++i) {
      Condition& c = *pending[i].condition;
      c.target_value = MemoizedEvaluatorValue::from_raw_json(pending[i].raw, hash[i - begin]);
      c.compile_pattern();
    }
  });
  return json::JsonStatus::Ok();
}

// ---- spec maps ----

namespace {

// Each spec's raw text, checked as it is captured; a repeated name keeps its
// last.
json::JsonStatus capture_specs(json::JsonIn& in, InternedMap<std::string_view>& captured,
                               std::deque<std::string>& written) {
  return json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
    std::string_view raw;
    std::string scratch;
    TAVRILO_JSON_TRY(value.read_raw(&raw, &scratch));
    if (!scratch.empty() && raw.data() == scratch.data()) {
      written.push_back(std::move(scratch));
      raw = written.back();
    }
    captured.insert_or_assign(InternedString::intern_str(key), raw);
    return json::JsonStatus::Ok();
  });
}

}  // namespace

json::JsonStatus ReadSpecsHashMap::operator()(json::JsonIn& in, SpecsHashMap& out) const {
  // Phase 1: capture each spec's raw text; a repeated name keeps its last.
  // Phase 2: decode each spec alone (in parallel for a large map); one that
  // fails is logged and left out.
  InternedMap<std::string_view> captured;
  std::deque<std::string> written;  // texts a value tree wrote back (stable addresses)
  json::JsonIn::TextSpot spot;
  const bool in_place = in.text_spot(&spot) && spot.depth <= 1;
  struct Decoded {
    const InternedString* name;
    std::string_view text;
    std::shared_ptr<const Spec> spec;
    std::string error;
  };
  std::vector<Decoded> decoded;
  auto list_captured = [&] {
    decoded.clear();
    decoded.reserve(captured.size());
    for (auto& [name, text] : captured) decoded.push_back({&name, text, nullptr, {}});
  };
  auto finish = [](Decoded& d, Spec& spec, const json::JsonStatus& st) {
    if (st.ok()) {
      d.spec = Spec::into_arc(std::move(spec));
    } else {
      d.error = st.error().to_string();
    }
  };
  auto decode = [&](Decoded& d) {
    Spec spec;
    const std::string_view text = d.text;
    auto read = [&](json::JsonIn& v) { return json::read_value(v, spec); };
    finish(d, spec,
           in_place ? json::read_json_padded_view(text.data(), text.size(),
                                                  static_cast<size_t>(spot.base + spot.capacity - text.data()), read)
                    : json::read_json_text(text, spec));
  };
  bool decoded_all = false;
  if (in_place) {
    // Texts are found by their brackets alone, then checked where they lie on
    // several threads as the capture would have checked them, and each kept
    // one is decoded by the thread that checked it. Only a capture from a
    // fresh parse knows the exact error of one that fails.
    std::vector<std::string_view> texts;  // repeated names too
    json::JsonStatus found = json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
      std::string_view raw;
      TAVRILO_JSON_TRY(value.read_raw_unchecked(&raw));
      texts.push_back(raw);
      captured.insert_or_assign(InternedString::intern_str(key), raw);
      return json::JsonStatus::Ok();
    });
    std::atomic<bool> bad{!found.ok()};
    const size_t depth = spot.depth + 1;  // of the map's members
    if (found.ok()) {
      list_captured();
      std::unordered_map<const char*, Decoded*> kept;  // by a text's first byte
      kept.reserve(decoded.size());
      for (Decoded& d : decoded) kept.emplace(d.text.data(), &d);
      parallel_for(texts.size(), 256, [&](size_t i) {
        if (bad.load(std::memory_order_relaxed)) return;
        auto skip = [](json::JsonIn& v) { return v.skip(); };
        auto it = kept.find(texts[i].data());
        if (it == kept.end()) {  // a repeated name's earlier text is only checked
          if (!json::read_json_slice(spot, texts[i], depth, skip).ok()) bad.store(true, std::memory_order_relaxed);
          return;
        }
        // The check and the decode share one indexing of the text.
        Spec spec;
        json::JsonStatus read;
        auto decode_here = [&](json::JsonIn& v) { return json::read_value(v, spec); };
        if (!json::check_json_slice_then_read(spot, texts[i], depth, skip, decode_here, &read).ok()) {
          bad.store(true, std::memory_order_relaxed);
          return;
        }
        finish(*it->second, spec, read);
      });
      decoded_all = !bad.load();
    }
    if (!decoded_all) {
      captured = InternedMap<std::string_view>();
      TAVRILO_JSON_TRY(json::reread_json_value(
          spot, [&](json::JsonIn& again) { return capture_specs(again, captured, written); }));
      if (!found.ok()) return found;  // this input cannot go on past the map
    }
  } else {
    TAVRILO_JSON_TRY(capture_specs(in, captured, written));
  }
  if (!decoded_all) {
    list_captured();
    parallel_for(decoded.size(), 256, [&](size_t i) { decode(decoded[i]); });
  }
  out = SpecsHashMap();
  for (auto& d : decoded) {
    if (d.spec) {
      (void)out.insert(*d.name, std::move(d.spec));
    } else if (log_level_enabled(LogLevel::Error)) {
      log_message("SpecsHashMap", LogLevel::Error, "Failed to deserialize spec: " + d.error);
    }
  }
  return json::JsonStatus::Ok();
}

// ---- top level ----

int SpecsResponseFull::field_from_name(std::string_view key) {
  static constexpr std::array<std::string_view, 15> keys = {
      "app_id",      "cmab_configs", "default_environment", "diagnostics", "experiment_to_layer",
      "hashed_sdk_keys_to_app_ids", "id_lists", "override_rules", "overrides", "sdk_configs",
      "sdk_flags",   "sdk_keys_to_app_ids", "session_replay_info", "auto_capture_settings", "gcir_config"};
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return int(i);
  }
  return kIgnoredField;
}

ReadResult<SpecsResponseFull> SpecsResponseFull::deserialize_json_reader(ResponseData& data) {
  ReadCache cache;
  SpecsResponseFull out = blank();
  std::string scratch;
  json::JsonStatus st = read_body(data, [&](json::JsonIn& in) { return json::read_value(in, out); }, scratch);
  if (!st.ok()) return st.take_error();
  return out;
}

ReadResult<SpecsResponseFull> SpecsResponseFull::deserialize_json_text(std::string_view text) {
  ReadCache cache;
  return read_text<SpecsResponseFull>(text);
}

ReadResult<SpecsResponsePartial> SpecsResponsePartial::deserialize_json_text(std::string_view text) {
  return read_text<SpecsResponsePartial>(text);
}

ReadResult<SpecsResponsePartial> SpecsResponsePartial::deserialize_value_tree(const ordered_json& tree) {
  SpecsResponsePartial out;
  json::JsonStatus st = json::read_json_tree(tree, out);
  if (!st.ok()) return st.take_error();
  return out;
}

ReadResult<std::optional<OverrideRuleMap>> SpecsResponseFull::read_override_rules_text(std::string_view text) {
  std::optional<OverrideRuleMap> out;
  json::JsonStatus st = json::read_json_text(text, [&](json::JsonIn& in) { return ReadMap{}(in, out); });
  if (!st.ok()) return st.take_error();
  return out;
}

ReadResult<std::optional<OverrideRuleMap>> SpecsResponseFull::read_override_rules_tree(const ordered_json& tree) {
  std::optional<OverrideRuleMap> out;
  json::JsonStatus st = json::read_json_tree(tree, [&](json::JsonIn& in) { return ReadMap{}(in, out); });
  if (!st.ok()) return st.take_error();
  return out;
}

std::variant<bool, SpecsResponseNoUpdates::ProbeError> SpecsResponseNoUpdates::deserialize_json_reader(
    ResponseData& data) {
  if (auto r = data.body().rewind(); !r.ok()) return ProbeError{ProbeError::Kind::Rewind, r.error().message};
  SpecsResponseNoUpdates out;
  std::string scratch;
  json::JsonStatus st = read_body(data, [&](json::JsonIn& in) { return json::read_value(in, out); }, scratch);
  if (!st.ok()) return ProbeError{ProbeError::Kind::Json, st.error().to_string()};
  return out.has_updates;
}

// ---- single records from text ----

ReadResult<Rule> read_rule_json_text(std::string_view text) { return read_text<Rule>(text); }

ReadResult<std::vector<Rule>> read_rule_list_json_text(std::string_view text) {
  return read_text<std::vector<Rule>>(text);
}

ReadResult<ParameterStore> read_parameter_store_json_text(std::string_view text) {
  return read_text<ParameterStore>(text);
}

ReadResult<DynamicReturnable> read_returnable_json_text(std::string_view text) {
  DynamicReturnable out;
  json::ReadOptions opts;
  opts.reject_trailing = false;
  json::JsonStatus st = json::read_json_text(text, [&](json::JsonIn& in) { return json::read_value(in, out); }, opts);
  if (!st.ok()) return st.take_error();
  return out;
}

}  // namespace tavrilo::specs
