/*
 * Keeps the current specs and ID lists in one SpecStoreData that is replaced whole and not edited
 * once published. A read first tries this thread's cached slot, which is good while its version
 * equals the store's, and takes the lock only when it is not. Writers open a WriteSection, which
 * moves the version on entry and exit, and swap the pointer inside it. An update of the specs is
 * decoded and filtered before that section, and settings, the event, the data store write and
 * metrics follow after it. Changes to ID lists also queue on a mutex of their own.
 */
#include "eval/spec_store.h"

#include <algorithm>
#include <chrono>

#include "eval/eval_log.h"
#include "specs/proto/proto_stream_reader.h"

namespace tavrilo::eval {

namespace {

constexpr std::string_view kTag = "SpecStore";

uint64_t unix_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Ids start at 1, so the store_id 0 of an unused slot matches no store.
std::atomic<uint64_t> g_next_store_id{1};

// Each thread remembers the snapshot it last read of a few stores. A slot
// that is pinned (a snapshot of it is alive on this thread) is never
// replaced, so nested reads cannot pull data from under an outer reader.
struct CacheSlot {
  uint64_t store_id = 0;
  // The store's version_ when `data` was taken; any other value there now sends read() to the
  // lock.
  uint64_t version = 0;
  uint32_t pins = 0;
  // Stays alive until this thread refills the slot or ends, even after the store has moved on to
  // newer data.
  std::shared_ptr<const SpecStoreData> data;
  SpecNameMemo names;  // of `data`: emptied whenever `data` is replaced
};
constexpr size_t kSlots = 4;
thread_local CacheSlot t_slots[kSlots];
// Where the next search for a free slot starts, so that stores take turns in losing theirs.
thread_local size_t t_next_victim = 0;

CacheSlot* find_slot(uint64_t store_id) {
  for (CacheSlot& s : t_slots) {
    if (s.store_id == store_id) return &s;
  }
  return nullptr;
}

// Sets only store_id; the caller must fill version, names and data before the slot is used. When
// this store's own slot is pinned the answer is nullptr and no second slot is taken, because
// find_slot stops at the first match and relies on one slot per store.
CacheSlot* claim_slot(uint64_t store_id) {
  if (CacheSlot* s = find_slot(store_id)) return s->pins == 0 ? s : nullptr;
  for (size_t i = 0; i < kSlots; ++i) {
    CacheSlot& s = t_slots[(t_next_victim + i) % kSlots];
    if (s.pins == 0) {
      // With t_next_victim at 3, slot 3 pinned and slot 0 free, slot 0 is taken and the next
      // search starts at 1.
      t_next_victim = (t_next_victim + i + 1) % kSlots;
      s.store_id = store_id;
      return &s;
    }
  }
  return nullptr;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the sequence length; 0 marks a byte that cannot
    // start one, such as a stray continuation byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by n. It rejects overlong forms: C0 AF
    // decodes to 0x2F, which is below 0x80 and belongs in one byte.
    const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Both headers must be present with exactly these values; any other response is read as JSON.
bool is_protobuf(const specs::ResponseData& data) {
  return data.get_header_ref("content-type") == std::optional<std::string_view>("application/octet-stream") &&
         data.get_header_ref("content-encoding") == std::optional<std::string_view>("tavrilo-br");
}

std::string checksum_text(const std::optional<std::string>& c) { return c.value_or(""); }

// With current time 100 and checksum "a", an update with time 90 is ignored, time 120 with
// checksum "a" is ignored, and time 100 with checksum "b" is taken. A missing or empty checksum
// matches nothing, and while the current time is 0 the times are not compared.
bool should_ignore(const specs::SpecsResponseFull& cur, const specs::SpecsResponseFull& next) {
  const bool same_checksum = cur.checksum && !cur.checksum->empty() && cur.checksum == next.checksum;
  if (cur.time != 0) return next.time < cur.time || same_checksum;
  return same_checksum;
}

ServerSettings settings_of(const specs::SpecsResponseFull& values) {
  ServerSettings s;
  if (values.diagnostics) {
    // Diagnostics that are present but empty stay distinct from absent ones.
    s.diagnostics.emplace();
    // A rate of 25000 is cut to 10000, and -3 becomes 0.
    for (const auto& [name, rate] : *values.diagnostics) {
      // NaN becomes 0 as well: a rate is a count per 10,000.
      (*s.diagnostics)[name] = rate > 0 ? std::min(rate, 10000.0) : 0.0;
    }
  }
  s.sdk_configs = values.sdk_configs;
  s.sdk_flags = values.sdk_flags;
  return s;
}

}  // namespace

// The order of the tests decides which reason is reported. An override on a found entity wins even
// when the store has no values yet; a store without values comes next, and an unsupported result
// is reported as such before `found` is looked at again.
EvaluationDetails evaluation_details_for(const SpecStoreData& data, bool found, const EvaluatorResult& result) {
  const std::optional<uint64_t> lcut = data.values ? std::optional<uint64_t>(data.values->time) : std::nullopt;
  if (found && result.override_reason) {
    return EvaluationDetails::overridden(result.override_reason, lcut, data.received_at, result.version);
  }
  const auto kind = data.source.kind();
  if (kind == SpecsSource::Kind::Uninitialized || kind == SpecsSource::Kind::NoValues) {
    return EvaluationDetails{ReasonText::from_static(kind == SpecsSource::Kind::NoValues ? "NoValues" : "Uninitialized"),
                             std::nullopt, std::nullopt, result.version};
  }
  if (result.unsupported) return EvaluationDetails::unsupported(data.source, lcut, data.received_at, result.version);
  if (!found) return EvaluationDetails::unrecognized(data.source, lcut, data.received_at);
  return EvaluationDetails::recognized(data.source, lcut, data.received_at, result.version,
                                       result.sub_reason ? std::string_view(result.sub_reason) : std::string_view());
}

// Gives a reference that outlives the pin. A snapshot that failed to lock holds neither pointer
// and yields nullptr.
std::shared_ptr<const SpecStoreData> SpecsSnapshot::share() const {
  if (owned_) return owned_;
  return slot_data_ ? *slot_data_ : nullptr;
}

SpecStore::SpecStore(std::string data_store_key_json, std::string data_store_key_protobuf,
                     SpecStoreServices services)
    : id_(g_next_store_id.fetch_add(1)),
      key_json_(std::move(data_store_key_json)),
      key_protobuf_(std::move(data_store_key_protobuf)),
      services_(std::move(services)) {
  // Starts with blank values instead of a null pointer, since readers dereference snap->values
  // without testing it.
  auto data = std::make_shared<SpecStoreData>();
  data->values = std::make_shared<const specs::SpecsResponseFull>(specs::SpecsResponseFull::blank());
  data_ = std::move(data);
}

SpecStore::~SpecStore() = default;

// The result may point into this thread's slot and count in its plain `pins` field, so it has to
// be dropped on the thread that made it. It is empty when the lock times out, and callers must
// test for that.
SpecsSnapshot SpecStore::read() const {
  // The acquire load pairs with the increments in WriteSection; an odd number means a write is
  // under way.
  const uint64_t v = version_.load(std::memory_order_acquire);
  if ((v & 1) == 0) {
    // A slot that is already pinned can be shared by a nested read, as long as the version is
    // still the same.
    if (CacheSlot* s = find_slot(id_); s && s->version == v && s->data) {
      ++s->pins;
      return SpecsSnapshot(&s->pins, &s->data, &s->names);
    }
  }
  // Slow path: the data changed, a writer holds the lock, or this thread has no copy yet.
  auto guard = read_lock_with_timeout(lock_);
  if (!guard) return SpecsSnapshot();
  std::shared_ptr<const SpecStoreData> data = data_;
  // Read again under the lock. No WriteSection can be open now, so this number belongs to the data
  // just copied, which the one loaded at the top may not.
  const uint64_t current = version_.load(std::memory_order_acquire);
  if (CacheSlot* s = claim_slot(id_)) {
    s->version = current;
    // Remembered entries point into the old specs, so they go before the data does.
    s->names.clear();
    s->data = std::move(data);
    ++s->pins;
    return SpecsSnapshot(&s->pins, &s->data, &s->names);
  }
  // No slot was free, or an outer reader pins this store's older data. The snapshot then owns its
  // reference and has no name memo.
  return SpecsSnapshot(std::move(data));
}

// The guard is already held when the version moves, so the odd state is only set by the one thread
// that may write.
SpecStore::WriteSection::WriteSection(SpecStore* store, WriteGuard guard) : store_(store), guard_(std::move(guard)) {
  store_->version_.fetch_add(1, std::memory_order_acq_rel);
}

// This body runs before guard_ is destroyed, so the version is even again by the time the lock
// opens. A section with a null store_ counts nothing.
SpecStore::WriteSection::~WriteSection() {
  if (store_) store_->version_.fetch_add(1, std::memory_order_acq_rel);
}

// Callers first copy the old pointer to a variable outside the section, which keeps the drop here
// from being the last one.
void SpecStore::WriteSection::replace(std::shared_ptr<const SpecStoreData> data) {
  std::shared_ptr<const SpecStoreData> old = std::move(store_->data_);
  store_->data_ = std::move(data);
  (void)old;  // released here, still under the lock, but only a reference drop
}

const SpecStoreData& SpecStore::WriteSection::current() const { return *store_->data_; }

// While the section lives, this thread must not call read() on the same store: the odd version
// sends it to the lock that is held here.
std::optional<SpecStore::WriteSection> SpecStore::lock_for_writing() {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) return std::nullopt;
  return WriteSection(this, std::move(*guard));
}

void SpecStore::set_source(SpecsSource source) {
  // Declared outside the block so that the replaced data, if this is its last reference, is freed
  // after the section closes.
  std::shared_ptr<const SpecStoreData> old;
  {
    auto section = lock_for_writing();
    if (!section) {
      elog_e(kTag, "Failed to acquire write lock: Failed to lock data");
      return;
    }
    // The copy shares the specs and ID lists through their pointers, so changing the source does
    // not duplicate them.
    auto next = std::make_shared<SpecStoreData>(section->current());
    next->source = std::move(source);
    elog_d(kTag, [&] { return "Source Changed (" + next->source.to_debug_string() + ")"; });
    old = data_;
    section->replace(std::move(next));
  }
}

SpecsInfo SpecStore::get_current_specs_info() const {
  SpecsSnapshot snap = read();
  if (!snap) {
    elog_e(kTag, "Failed to acquire read lock for get_current_specs_info");
    // The Error source tells a failed lock apart from a store that simply has no values yet.
    return SpecsInfo{std::nullopt, std::nullopt, SpecsSource(SpecsSource::Kind::Error), std::nullopt};
  }
  return SpecsInfo{snap->values->time, snap->values->checksum, snap->source, snap->source_api};
}

std::shared_ptr<const IdLists> SpecStore::current_id_lists() const {
  SpecsSnapshot snap = read();
  return snap ? snap->id_lists : nullptr;
}

// Both callers hold id_lists_mu_ here. `lock_message` lets the reported error name the public
// method that was called.
Result<void> SpecStore::swap_id_lists(std::shared_ptr<const IdLists> lists, const char* lock_message) {
  std::shared_ptr<const SpecStoreData> old;
  {
    auto section = lock_for_writing();
    if (!section) {
      TavriloErr err = TavriloErr::LockFailure(lock_message);
      report_failure(err);
      return err;
    }
    // Copied inside the section and not earlier, so that specs which landed in the meantime are
    // kept.
    auto next = std::make_shared<SpecStoreData>(section->current());
    next->id_lists = std::move(lists);
    old = data_;
    section->replace(std::move(next));
  }
  // The lists replaced are freed here, outside the lock.
  old.reset();
  return {};
}

IdListMetadataMap SpecStore::get_current_id_list_metadata() const {
  IdListMetadataMap out;
  SpecsSnapshot snap = read();
  // An empty map can therefore mean a failed lock as well as a store without lists.
  if (!snap) {
    constexpr const char* kMsg = "Failed to acquire read lock for id list metadata";
    elog_e(kTag, kMsg);
    if (services_.log_error) services_.log_error(TavriloErr::LockFailure(kMsg));
    return out;
  }
  if (snap->id_lists) {
    for (const auto& [name, list] : snap->id_lists->entries()) out.emplace(name, list->metadata);
  }
  return out;
}

Result<IdListSnapshot> SpecStore::get_id_lists_snapshot() const {
  SpecsSnapshot snap = read();
  if (!snap) return TavriloErr::LockFailure("Failed to acquire read lock for ID-list snapshot");
  // Only the pointer is taken under the pin; the lists themselves are copied further down, once
  // the slot is free again.
  std::shared_ptr<const IdLists> lists = snap->id_lists;
  { SpecsSnapshot release = std::move(snap); }
  IdListSnapshot out;
  if (lists) {
    for (const auto& [name, list] : lists->entries()) out.emplace(name, *list);
  }
  return out;
}

Result<void> SpecStore::did_receive_id_list_updates(IdListChangeMap changes) {
  constexpr const char* kMsg = "Failed to acquire write lock for did_receive_id_list_updates";
  // Covers reading the lists, computing the new ones and swapping them in. Without it two updates
  // could start from the same lists, and the later swap would lose the earlier change.
  auto serial = lock_with_timeout(id_lists_mu_);
  if (!serial) {
    TavriloErr err = TavriloErr::LockFailure(kMsg);
    report_failure(err);
    return err;
  }
  // This reference keeps the old lists alive while the changes are applied through a raw pointer,
  // and readers are not blocked during that work.
  std::shared_ptr<const IdLists> held = current_id_lists();
  return swap_id_lists(apply_id_list_changes(held.get(), std::move(changes)), kMsg);
}

Result<void> SpecStore::replace_id_lists_snapshot(IdListSnapshot lists) {
  constexpr const char* kMsg = "Failed to acquire write lock for replace_id_lists_snapshot";
  // The same mutex as for updates, so that a replacement cannot land between another update's read
  // and its swap.
  auto serial = lock_with_timeout(id_lists_mu_);
  if (!serial) {
    TavriloErr err = TavriloErr::LockFailure(kMsg);
    report_failure(err);
    return err;
  }
  std::vector<IdLists::Entry> entries;
  entries.reserve(lists.size());
  for (auto& [name, list] : lists) entries.emplace_back(name, std::make_shared<const IdList>(std::move(list)));
  return swap_id_lists(std::make_shared<const IdLists>(std::move(entries)), kMsg);
}

void SpecStore::report_failure(const TavriloErr& err) const {
  if (services_.log_error) services_.log_error(err);
  elog_e(kTag, [&] { return err.to_string(); });
}

// An ignored update and one without news both count as success, so ok() does not prove that the
// values changed.
Result<void> SpecStore::set_values(SpecsUpdate update) {
  const bool protobuf = is_protobuf(update.data);
  Result<void> r = apply(update, protobuf);
  if (!r.ok()) report_failure(r.error());
  return r;
}

// Decodes against a base taken without holding the lock, then checks again inside the write
// section in case the base is no longer current.
Result<void> SpecStore::apply(SpecsUpdate& update, bool protobuf) {
  SpecsSnapshot base = read();
  if (!base) {
    constexpr const char* kMsg = "Failed to acquire read lock for extract_response_from_update";
    elog_e(kTag, kMsg);
    return TavriloErr::LockFailure(kMsg);
  }
  const std::shared_ptr<const SpecStoreData> base_data = base.share();
  // The snapshot pins this thread's slot; the shared copy keeps the base alive.
  { SpecsSnapshot release = std::move(base); }
  // A reference into base_data, which must live to the end of the function. Holding it also keeps
  // the address of its values from being reused, which the pointer comparison in the write section
  // depends on.
  const specs::SpecsResponseFull& current = *base_data->values;

  std::optional<specs::SpecsResponseFull> next;
  // Kept instead of returned at once, because a body that does not decode as specs may still be a
  // valid "no updates" answer.
  std::optional<TavriloErr> decode_error;
  if (protobuf) {
    specs::SpecsResponseFull fresh = specs::SpecsResponseFull::blank();
    Result<void> read = specs::proto::ProtoStreamReader::read_specs_response(services_.proto_ops, current, fresh,
                                                                              update.data.body());
    if (read.ok()) {
      next.emplace(std::move(fresh));
    } else {
      decode_error = read.take_error();
    }
  } else {
    auto read = specs::SpecsResponseFull::deserialize_json_reader(update.data);
    if (read.ok()) {
      next.emplace(std::move(read.value()));
    } else {
      decode_error = TavriloErr::JsonParseError("ResponseData", read.error().message);
    }
  }

  if (next && should_ignore(current, *next)) {
    elog_d(kTag, [&] {
      return "Received values for [time: " + std::to_string(next->time) + ", checksum: " +
             checksum_text(next->checksum) + "], but currently has values for [time: " +
             std::to_string(current.time) + ", checksum: " + checksum_text(current.checksum) +
             "]. Ignoring values.";
    });
    return {};
  }

  bool no_update = false;
  // The probe decides between "no updates" and a real failure. Only a plain false from it means no
  // updates; otherwise the decode error, if there is one, goes before the probe's own.
  if (!next || !next->has_updates) {
    auto probe = specs::SpecsResponseNoUpdates::deserialize_json_reader(update.data);
    if (std::holds_alternative<bool>(probe) && !std::get<bool>(probe)) {
      no_update = true;
    } else if (decode_error) {
      return std::move(*decode_error);
    } else if (auto* err = std::get_if<specs::SpecsResponseNoUpdates::ProbeError>(&probe)) {
      if (err->kind == specs::SpecsResponseNoUpdates::ProbeError::Kind::Rewind) {
        return TavriloErr::SerializationError(err->message);
      }
      return TavriloErr::JsonParseError("ResponseData", err->message);
    } else {
      // A probe answer of true lands here when the decoded specs said has_updates was false, so
      // the two contradict each other.
      return TavriloErr::JsonParseError("SpecsResponse", "Unknown error");
    }
  }

  const std::string source_display = update.source.to_string();
  const std::string source_api = update.source_api.value_or("");
  if (no_update) {
    elog_d(kTag, "No Updates");
    if (services_.log_metric) {
      services_.log_metric("config_no_update", 1.0, MetricType::Increment,
                           {{"source", source_display}, {"source_api", source_api}});
    }
    // The stored data is left as it was, including its source and received_at.
    return {};
  }

  // Built before the lock is taken, so that the section only has to check and swap. prev_lcut and
  // id_lists are filled in there, as they depend on what is current at that moment.
  auto swapped = std::make_shared<SpecStoreData>();
  swapped->values = std::make_shared<const specs::SpecsResponseFull>(std::move(*next));
  swapped->received_at = unix_now_ms();
  swapped->source = update.source;
  swapped->source_api = update.source_api;
  std::shared_ptr<const SpecStoreData> old;
  {
    auto section = lock_for_writing();
    if (!section) {
      constexpr const char* kMsg = "Failed to acquire write lock for swap_current_with_next";
      elog_e(kTag, kMsg);
      return TavriloErr::LockFailure(kMsg);
    }
    // Different values pointers mean that other specs were swapped in. A change of source or ID
    // lists copies the data but keeps the values pointer, so it does not trigger the second check.
    const SpecStoreData& now_current = section->current();
    // Another update may have landed since the base was read.
    if (now_current.values != base_data->values && should_ignore(*now_current.values, *swapped->values)) {
      return {};
    }
    swapped->prev_lcut = now_current.values->time;
    // The new object starts without lists; if they were not carried over, each specs update would
    // drop them.
    swapped->id_lists = now_current.id_lists;
    old = data_;
    // From here on other threads read `swapped` without a lock, so it must not be modified any
    // more, although the pointer would allow it.
    section->replace(swapped);
  }
  old.reset();

  // Settings and the event only once the values are in and every lock of
  // the store is released.
  if (services_.apply_server_settings) services_.apply_server_settings(settings_of(*swapped->values));
  if (services_.emit_specs_updated) services_.emit_specs_updated(*swapped);
  const uint64_t lcut = swapped->values->time;

  // Runs after the swap, so an update that was ignored does not reach the data store.
  if (update.source.kind() == SpecsSource::Kind::Network) write_back(update, protobuf);

  const uint64_t now = unix_now_ms();
  // The clock here may run behind the one that set lcut. With lcut 5000 and now 4990 the unsigned
  // difference would wrap to a huge number, so the delay is 0.
  const uint64_t delay = now > lcut ? now - lcut : 0;
  elog_d(kTag, [&] { return "Updated (" + update.source.to_debug_string() + ")"; });
  const auto kind = update.source.kind();
  if (kind != SpecsSource::Kind::Uninitialized && kind != SpecsSource::Kind::Loading && services_.log_metric) {
    services_.log_metric("config_propagation_diff", static_cast<double>(delay), MetricType::Dist,
                         {{"source", source_display},
                          {"lcut", std::to_string(lcut)},
                          {"prev_lcut", std::to_string(swapped->prev_lcut)},
                          {"source_api", source_api},
                          {"response_format", protobuf ? "Protobuf" : "JSON"}});
  }
  return {};
}

void SpecStore::write_back(SpecsUpdate& update, bool protobuf) {
  if (update.data.get_header_ref("x-deltas-used")) {
    elog_d(kTag, "Skipping data store write for delta response identified by x-deltas-used header");
    return;
  }
  if (!services_.data_store || !services_.spawn) return;
  std::string bytes;
  // The whole body is read now, because the task may run after `update` is gone.
  if (auto st = update.data.read_all(bytes); !st.ok()) {
    elog_e(kTag, "Failed to read data as bytes: " + st.error().message);
    return;
  }
  auto store = services_.data_store;
  std::string key = data_store_key(protobuf);
  // The task captures its own copies and not `this`, so it does not depend on the SpecStore
  // staying alive. Captures live in the closure and not in the coroutine, so whoever runs the task
  // must keep the closure until the coroutine has finished.
  auto task = [store, key = std::move(key), bytes = std::move(bytes), protobuf]() -> asio::awaitable<void> {
    Result<void> r = co_await store->set_bytes(key, bytes);
    if (r.ok()) co_return;
    // Only this kind of error leads to the string write; any other failure is logged at the end
    // and not retried.
    if (r.error().kind() == TavriloErr::Kind::BytesNotImplemented) {
      if (protobuf) {
        elog_w(kTag, "Failed to write protobuf specs to data store as bytes. Protobuf specs cannot fall back to "
                    "string writes: " + r.error().to_string());
        co_return;
      }
      elog_w(kTag, "Data store bytes write is not implemented. Falling back to string write: " + r.error().to_string());
      // JSON text passes this test, while a compressed body would normally fail it and is then not
      // stored.
      if (!valid_utf8(bytes)) {
        elog_w(kTag, "Skipping data store string write because payload is not valid UTF-8: invalid UTF-8 sequence");
        co_return;
      }
      Result<void> s = co_await store->set(key, bytes);
      if (!s.ok()) elog_w(kTag, "Failed to write specs to data store as string: " + s.error().to_string());
      co_return;
    }
    elog_w(kTag, "Failed to write specs to data store as bytes: " + r.error().to_string());
  };
  std::string why;
  // A failed spawn is only logged, as the new values are already in use.
  if (!services_.spawn("spec_store_update_data_store", std::move(task), &why)) {
    elog_e(kTag, "Failed to spawn spec store update data store task: " + why);
  }
}

std::vector<std::string> SpecStore::get_entity_names(std::string_view top_level_key,
                                                     std::string_view entity_filter) const {
  std::vector<std::string> names;
  SpecsSnapshot snap = read();
  if (!snap) {
    constexpr const char* kMsg = "Failed to acquire read lock for spec store data";
    elog_e(kTag, kMsg);
    if (services_.log_error) services_.log_error(TavriloErr::LockFailure(kMsg));
    return names;
  }
  const specs::SpecsResponseFull& v = *snap->values;
  // Parameter stores are listed in full; entity_filter has no effect on them.
  if (top_level_key == "param_stores") {
    if (v.param_stores) {
      for (const auto& [name, store] : *v.param_stores) names.emplace_back(name.as_str());
    }
    return names;
  }
  const specs::SpecsHashMap* map = nullptr;
  if (top_level_key == "feature_gates") map = &v.feature_gates;
  else if (top_level_key == "dynamic_configs") map = &v.dynamic_configs;
  else if (top_level_key == "layer_configs") map = &v.layer_configs;
  if (!map) {
    elog_e(kTag, "Unknown top level key: " + std::string(top_level_key));
    return names;
  }
  for (const auto& [name, spec] : *map) {
    // The filter compares the whole entity text, and "*" lets every spec through.
    if (entity_filter == "*" || spec->entity.as_str() == entity_filter) names.emplace_back(name.as_str());
  }
  return names;
}

std::vector<std::string> SpecStore::get_fields_needed(std::string_view name, int entity_index) const {
  std::vector<std::string> fields;
  SpecsSnapshot snap = read();
  if (!snap) {
    constexpr const char* kMsg = "Failed to acquire read lock for spec store data";
    elog_e(kTag, kMsg);
    if (services_.log_error) services_.log_error(TavriloErr::LockFailure(kMsg));
    return fields;
  }
  const specs::SpecsResponseFull& v = *snap->values;
  // Any index other than 0 and 3 searches the dynamic configs, values out of range included.
  const specs::SpecsHashMap& map = entity_index == 0   ? v.feature_gates
                                   : entity_index == 3 ? v.layer_configs
                                                       : v.dynamic_configs;
  const specs::Spec* spec = map.find(InternedString::intern_str(name));
  // An unknown name and a spec without fields_used both give an empty list, the same as a failed
  // lock.
  if (spec && spec->fields_used) {
    for (const InternedString& f : *spec->fields_used) fields.emplace_back(f.as_str());
  }
  return fields;
}

}  // namespace tavrilo::eval
