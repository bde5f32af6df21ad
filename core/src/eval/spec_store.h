// The one place a client keeps the specs it evaluates against, their
// source and update times, and the ID lists that segment conditions test.
//
// Readers never wait for a writer that only swaps: the data is an immutable
// snapshot behind a shared pointer, a writer holds the store's timed lock
// only for the exchange of that pointer, and each thread keeps the snapshot
// it last read, checking one version counter to see whether it is current.
//
//   SpecStore store(...);
//   if (SpecsSnapshot snap = store.read()) { evaluate against snap->values ... }
//   else { /* "Failed to acquire read lock for spec store data" */ }
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "eval/evaluation_types.h"
#include "eval/evaluator_result.h"
#include "eval/id_lists.h"
#include "eval/spec_name_memo.h"
#include "specs/proto/envelope_appliers.h"
#include "specs/response_data.h"
#include "specs/specs_response.h"
#include "base/err.h"
#include "base/timed_lock.h"
#include "observability/metric.h"

namespace tavrilo::eval {

using specs::SpecsSource;
using specs::SpecsUpdate;

// One immutable state of the store; values, source, source API, received-at
// and prev_lcut always belong to the same update.
struct SpecStoreData {
  std::shared_ptr<const specs::SpecsResponseFull> values;
  std::optional<uint64_t> received_at;
  uint64_t prev_lcut = 0;
  std::optional<std::string> source_api;
  SpecsSource source;
  std::shared_ptr<const IdLists> id_lists;  // may be null (no lists)
};

struct SpecsInfo {
  std::optional<uint64_t> lcut;
  std::optional<std::string> checksum;
  SpecsSource source;
  std::optional<std::string> source_api;
};

// The application's data store as far as write-back needs it.
class SpecsWriteBackStore {
 public:
  virtual ~SpecsWriteBackStore() = default;
  // May fail with BytesNotImplemented when the store takes text only.
  virtual asio::awaitable<Result<void>> set_bytes(std::string key, std::string bytes) = 0;
  virtual asio::awaitable<Result<void>> set(std::string key, std::string text) = 0;
};


// Server-sent settings of an accepted update (diagnostics rates already clamped into [0, 10000]).
struct ServerSettings {
  std::optional<std::unordered_map<std::string, double>> diagnostics;
  std::optional<specs::DynamicValueMap> sdk_configs;
  std::optional<std::unordered_map<std::string, bool>> sdk_flags;
};

// What the store reports to its client. Each may be empty.
struct SpecStoreServices {
  // Stores server settings in the client's registry (takes its own lock).
  std::function<void(const ServerSettings&)> apply_server_settings;
  // The specs-updated SDK event.
  std::function<void(const SpecStoreData&)> emit_specs_updated;
  std::function<void(std::string_view name, double value, MetricType type, const MetricTags& tags)> log_metric;
  // An SDK error for ops stats (tag "SpecStore").
  std::function<void(const TavriloErr& err)> log_error;
  // Starts a tagged background task; false when it could not be started (the text says why).
  std::function<bool(std::string tag, std::function<asio::awaitable<void>()> task, std::string* why)> spawn;
  std::shared_ptr<SpecsWriteBackStore> data_store;
  // Reports of a protobuf specs body while it is read.
  specs::proto::ProtoStreamOps proto_ops;
};

// The details of an evaluation made against `data`: the override's reason
// when an override answered; the source alone while the store has no
// values; "<source>:Unsupported"; else "<source>:Recognized" or
// ":Unrecognized" (with the result's sub-reason).
[[nodiscard]] EvaluationDetails evaluation_details_for(const SpecStoreData& data, bool found,
                                                       const EvaluatorResult& result);

class SpecStore;

// A read view of the store's data; stays on the thread that took it.
class SpecsSnapshot {
 public:
  SpecsSnapshot() = default;
  SpecsSnapshot(SpecsSnapshot&& o) noexcept
      : pins_(o.pins_), data_(o.data_), owned_(std::move(o.owned_)), slot_data_(o.slot_data_), names_(o.names_) {
    o.pins_ = nullptr;
    o.data_ = nullptr;
    o.slot_data_ = nullptr;
    o.names_ = nullptr;
  }
  SpecsSnapshot& operator=(SpecsSnapshot&& o) noexcept {
    if (this != &o) {
      if (pins_) --*pins_;
      pins_ = o.pins_;
      data_ = o.data_;
      owned_ = std::move(o.owned_);
      slot_data_ = o.slot_data_;
      names_ = o.names_;
      o.pins_ = nullptr;
      o.data_ = nullptr;
      o.slot_data_ = nullptr;
      o.names_ = nullptr;
    }
    return *this;
  }
  SpecsSnapshot(const SpecsSnapshot&) = delete;
  ~SpecsSnapshot() {
    if (pins_) --*pins_;
  }
  explicit operator bool() const { return data_ != nullptr; }
  const SpecStoreData& operator*() const { return *data_; }
  const SpecStoreData* operator->() const { return data_; }
  // A reference that may cross threads and outlive this view.
  [[nodiscard]] std::shared_ptr<const SpecStoreData> share() const;
  // This thread's names found in these specs; null for a view outside the
  // thread's slots. Use it on this thread only, while the view is alive.
  [[nodiscard]] SpecNameMemo* names() const { return names_; }

 private:
  friend class SpecStore;
  SpecsSnapshot(uint32_t* pins, const std::shared_ptr<const SpecStoreData>* slot_data, SpecNameMemo* names)
      : pins_(pins), data_(slot_data->get()), slot_data_(slot_data), names_(names) {}
  explicit SpecsSnapshot(std::shared_ptr<const SpecStoreData> owned) : data_(owned.get()), owned_(std::move(owned)) {}
  uint32_t* pins_ = nullptr;
  const SpecStoreData* data_ = nullptr;
  std::shared_ptr<const SpecStoreData> owned_;
  const std::shared_ptr<const SpecStoreData>* slot_data_ = nullptr;
  SpecNameMemo* names_ = nullptr;
};

class SpecStore {
 public:
  SpecStore(std::string data_store_key_json, std::string data_store_key_protobuf, SpecStoreServices services);
  ~SpecStore();
  SpecStore(const SpecStore&) = delete;
  SpecStore& operator=(const SpecStore&) = delete;

  // The current data; empty when the lock could not be had within five seconds.
  [[nodiscard]] SpecsSnapshot read() const;

  void set_source(SpecsSource source);
  // Applies one update from a specs adapter.
  [[nodiscard]] Result<void> set_values(SpecsUpdate update);
  // The listener slot through which adapters deliver.
  [[nodiscard]] Result<void> did_receive_specs_update(SpecsUpdate update) { return set_values(std::move(update)); }
  [[nodiscard]] SpecsInfo get_current_specs_info() const;

  // The ID-list listener slots. Lock misses are reported (tag "SpecStore");
  // the metadata read then gives an empty map.
  [[nodiscard]] IdListMetadataMap get_current_id_list_metadata() const;
  [[nodiscard]] Result<IdListSnapshot> get_id_lists_snapshot() const;
  // Drops the lists the changes do not name, applies the others.
  [[nodiscard]] Result<void> did_receive_id_list_updates(IdListChangeMap changes);
  [[nodiscard]] Result<void> replace_id_lists_snapshot(IdListSnapshot lists);

  // Queries over the current values. An unknown top-level key or a missed
  // lock gives an empty list (logged).
  [[nodiscard]] std::vector<std::string> get_entity_names(std::string_view top_level_key,
                                                          std::string_view entity_filter) const;
  [[nodiscard]] std::vector<std::string> get_fields_needed(std::string_view name, int entity_index) const;

  // Holds the write lock: readers take the slow path and wait (five seconds at most).
  class WriteSection {
   public:
    WriteSection(WriteSection&& o) noexcept : store_(o.store_), guard_(std::move(o.guard_)) { o.store_ = nullptr; }
    ~WriteSection();
    // Replaces the data while the section is held.
    void replace(std::shared_ptr<const SpecStoreData> data);
    [[nodiscard]] const SpecStoreData& current() const;

   private:
    friend class SpecStore;
    WriteSection(SpecStore* store, WriteGuard guard);
    SpecStore* store_;
    WriteGuard guard_;
  };
  [[nodiscard]] std::optional<WriteSection> lock_for_writing();
  // How long readers and writers wait for the lock (five seconds unless a test shortens it).
  void set_lock_timeout(std::chrono::nanoseconds timeout) { lock_.set_timeout(timeout); }

  const std::string& data_store_key(bool protobuf) const { return protobuf ? key_protobuf_ : key_json_; }

 private:
  Result<void> apply(SpecsUpdate& update, bool protobuf);
  void write_back(SpecsUpdate& update, bool protobuf);
  void report_failure(const TavriloErr& err) const;
  std::shared_ptr<const IdLists> current_id_lists() const;
  Result<void> swap_id_lists(std::shared_ptr<const IdLists> lists, const char* lock_message);

  const uint64_t id_;
  const std::string key_json_;
  const std::string key_protobuf_;
  SpecStoreServices services_;

  mutable TimedRwLock lock_;
  // Serialises ID-list writers, which build the next lists outside lock_.
  TimedMutex id_lists_mu_;
  std::shared_ptr<const SpecStoreData> data_;  // under lock_
  // Even: data_ is stable; odd: a writer holds lock_. Bumped twice per write.
  std::atomic<uint64_t> version_{0};
};

}  // namespace tavrilo::eval
