/*
 * Reads the model's strings, return values and targets from JSON, and holds the per-thread helpers
 * that change how this is done. While a ReadCache is active, string readers ask it before the
 * shared store; while a DeferredTargets is active, a target may be captured as raw text instead of
 * converted. Both helpers register in a thread-local pointer on construction and restore the
 * previous one on destruction, so they must be destroyed on the thread that made them, in reverse
 * order.
 */
#include "specs/field_readers.h"

namespace tavrilo::json {

namespace {
JsonStatus read_cow_string(JsonIn& in, std::string_view* out) {
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind != JsonKind::kString) return in.fail(msg::untagged_mismatch("CowString"));
  return in.read_string(out);
}
}  // namespace

JsonStatus JsonRead<tavrilo::InternedString>::read(JsonIn& in, tavrilo::InternedString& out) {
  std::string_view s;
  TAVRILO_JSON_TRY(read_cow_string(in, &s));
  auto* cache = tavrilo::specs::ReadCache::active();
  out = cache ? cache->intern(s) : tavrilo::InternedString::intern_str(s);
  return JsonStatus::Ok();
}

JsonStatus JsonRead<tavrilo::DynamicString>::read(JsonIn& in, tavrilo::DynamicString& out) {
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind != JsonKind::kString) return fail_invalid_type(in, "a string");
  std::string_view s;
  TAVRILO_JSON_TRY(in.read_string(&s));
  auto* cache = tavrilo::specs::ReadCache::active();
  out = cache ? cache->dynamic(s) : tavrilo::DynamicString::from_str(s);
  return JsonStatus::Ok();
}

JsonStatus JsonRead<tavrilo::specs::DynamicReturnable>::read(JsonIn& in, tavrilo::specs::DynamicReturnable& out) {
  std::string_view raw;
  std::string scratch;
  // The raw slice may point into scratch, so scratch has to live until from_raw_json() has copied
  // the text.
  TAVRILO_JSON_TRY(in.read_raw(&raw, &scratch));
  out = tavrilo::specs::DynamicReturnable::from_raw_json(raw);
  return JsonStatus::Ok();
}

}  // namespace tavrilo::json

namespace tavrilo::specs {

namespace {
// A null reads as no value; anything else as `reader` reads a present one.
template <class Reader, class T>
json::JsonStatus read_nullable(const Reader& reader, json::JsonIn& in, std::optional<T>& out) {
  bool was_null = false;
  TAVRILO_JSON_TRY(in.read_null(&was_null));
  if (was_null) {
    out.reset();
    return json::JsonStatus::Ok();
  }
  // Reading into a local first leaves out untouched when the reader fails.
  T v;
  TAVRILO_JSON_TRY(reader(in, v));
  out = std::move(v);
  return json::JsonStatus::Ok();
}
}  // namespace

json::JsonStatus ReadOwnText::operator()(json::JsonIn& in, InternedString& out) const {
  std::string_view s;
  TAVRILO_JSON_TRY(json::read_cow_string(in, &s));
  out = InternedString::unshared(s);
  return json::JsonStatus::Ok();
}

json::JsonStatus ReadOwnText::operator()(json::JsonIn& in, std::optional<InternedString>& out) const {
  return read_nullable(*this, in, out);
}

json::JsonStatus ReadDynamicValue::operator()(json::JsonIn& in, DynamicValue& out) const {
  json::JsonTree tree;
  TAVRILO_JSON_TRY(in.read_tree(&tree));
  out = DynamicValue::from_json_value(std::move(tree));
  return json::JsonStatus::Ok();
}

json::JsonStatus ReadDynamicValue::operator()(json::JsonIn& in, std::optional<DynamicValue>& out) const {
  return read_nullable(*this, in, out);
}

namespace {
thread_local DeferredTargets* t_deferred = nullptr;
thread_local ReadCache* t_cache = nullptr;

// Reserved references of a cached value: one per handle it holds.
void reserve_copies(const InternedString& s, int64_t n) { s.reserve_copies(n); }
// A DynamicString holds two interned handles, so a batch of 64 takes 64 references on each, and
// both must be handed out or released in step.
void reserve_copies(const DynamicString& d, int64_t n) {
  d.value.reserve_copies(n);
  d.lowercase_value.reserve_copies(n);
}
InternedString copy_reserved(const InternedString& s) { return s.copy_reserved(); }
DynamicString copy_reserved(const DynamicString& d) {
  return DynamicString{d.value.copy_reserved(), d.lowercase_value.copy_reserved(), d.hash_value};
}
void release_reserved(const InternedString& s, int64_t n) { s.release_reserved(n); }
void release_reserved(const DynamicString& d, int64_t n) {
  d.value.release_reserved(n);
  d.lowercase_value.release_reserved(n);
}

}  // namespace

template <class V>
void ReadCache::release_reserved(Slots<V>& slots) {
  if (!slots.slots) return;
  for (size_t i = 0; i < kSlots; ++i) {
    Slot<V>& slot = slots.slots[i];
    // The count is zeroed as it is read, so no reference is given back twice. Slots that never
    // served a hit pass 0.
    specs::release_reserved(slot.value, std::exchange(slot.reserved, 0));
  }
}

ReadCache::ReadCache() : outer_(t_cache) { t_cache = this; }
ReadCache::~ReadCache() {
  t_cache = outer_;
  release_reserved(interned_);
  release_reserved(dynamic_);
}
ReadCache* ReadCache::active() { return t_cache; }

// With no other text in the slot, the first sighting records the hash and the second keeps the
// value. The third takes 64 references and hands one out, leaving 63; sightings up to the 66th use
// up that batch and the 67th takes another.
template <class V, class Make>
V ReadCache::remembered(Slots<V>& slots, std::string_view text, Make&& make) {
  const uint64_t h = InternedStore::hash_str(text);
  Slot<V>& slot = slots.at(h);
  // Equal hashes do not prove equal text, so the kept text is compared as well.
  if (slot.full && slot.kept == h && slot.text == text) {
    if (slot.reserved == 0) {
      reserve_copies(slot.value, kReserveBatch);
      slot.reserved = kReserveBatch;
    }
    --slot.reserved;
    return copy_reserved(slot.value);
  }
  V made = make(h);
  // A newcomer does not evict on first sight: the kept text goes on being served until another
  // hash misses here twice with no different miss in between.
  if (slot.seen == h) {
    // Unused references belong to the old value, so they must go back before it is overwritten.
    specs::release_reserved(slot.value, std::exchange(slot.reserved, 0));
    slot.value = made;
    slot.text.assign(text);
    slot.kept = h;
    slot.full = true;
  } else {
    slot.seen = h;
  }
  return made;
}

InternedString ReadCache::intern(std::string_view text) {
  return remembered(interned_, text, [&](uint64_t h) { return InternedString::intern_hashed(text, h); });
}

DynamicString ReadCache::dynamic(std::string_view text) {
  return remembered(dynamic_, text, [&](uint64_t) { return DynamicString::from_str(text); });
}

DeferredTargets::DeferredTargets() : outer_(t_deferred) { t_deferred = this; }
DeferredTargets::~DeferredTargets() { t_deferred = outer_; }
DeferredTargets* DeferredTargets::active() { return t_deferred; }

json::JsonStatus ReadTargetValue::operator()(json::JsonIn& in, std::optional<EvaluatorValue>& out) const {
  bool was_null = false;
  TAVRILO_JSON_TRY(in.read_null(&was_null));
  if (was_null) {
    out.reset();
    return json::JsonStatus::Ok();
  }
  std::string_view raw;
  std::string scratch;
  TAVRILO_JSON_TRY(in.read_raw(&raw, &scratch));
  DeferredTargets* deferred = DeferredTargets::active();
  // A slice that lies in scratch dies when this function returns, so it cannot be deferred and is
  // converted at once. A captured one points into the input, which must stay alive until it is
  // converted.
  if (deferred != nullptr && raw.data() != scratch.data()) {
    // An empty out now looks the same as a JSON null; the caller tells them apart with take().
    // There is room for one capture, so take() must be called before the next target is read.
    out.reset();
    deferred->captured_ = raw;
    return json::JsonStatus::Ok();
  }
  out = MemoizedEvaluatorValue::from_raw_json(raw);
  return json::JsonStatus::Ok();
}

// JSON null gives a null pointer, so readers of the list must check for it.
json::JsonStatus ReadSharedList::operator()(json::JsonIn& in, std::shared_ptr<const InternedList>& out) const {
  std::optional<InternedList> list;
  TAVRILO_JSON_TRY(json::read_value(in, list));
  if (list) {
    out = std::make_shared<const InternedList>(std::move(*list));
  } else {
    out.reset();
  }
  return json::JsonStatus::Ok();
}

}  // namespace tavrilo::specs
