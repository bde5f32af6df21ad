// Delivery of exposures to an application's exposure adapter instead of the
// event queue: bounded admission, batches of at most 100 records / 64 KiB,
// retries, expiry after 60 s, flush and shutdown reports, statistics.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event_logging/queued_exposure.h"

namespace tavrilo::events {

class EventLogger;

// The application's receiver of exposure records.
class ExposureAdapter {
 public:
  virtual ~ExposureAdapter() = default;
  // `batch` holds the records' JSON object texts in order; the future is
  // true when the whole batch was accepted.
  virtual std::future<bool> send(std::vector<std::string> batch) = 0;
};

struct ExposureDeliveryContext {
  std::optional<std::string> group_name;
  std::optional<std::string> id_type;
  bool experiment = false;
};

struct ExposureFlushResult {
  uint64_t watermark = 0;
  uint64_t accepted = 0;
  uint64_t pending = 0;
  uint64_t terminal_unaccepted = 0;
  bool deadline_expired = false;
  [[nodiscard]] std::string to_json() const;
};

struct ExposureDeliveryStats {
  uint64_t admitted = 0, accepted = 0, attempts = 0, sealed_drops = 0, retry_attempts = 0, overflow_drops = 0,
           terminal_unaccepted = 0, timeouts = 0, late_completions = 0, late_accepted = 0, pending_count = 0,
           pending_bytes = 0, in_flight_count = 0, in_flight_bytes = 0;
  [[nodiscard]] std::string to_json() const;
};

struct ExposureDeliveryTimings {
  std::chrono::milliseconds callback_limit{1000};
  std::chrono::milliseconds tick{100};
  std::chrono::milliseconds retry_step{100};
  std::chrono::seconds max_age{60};
};

class ExposureDelivery : public std::enable_shared_from_this<ExposureDelivery> {
 public:
  static constexpr size_t kMaxHeldRecords = 1000;
  static constexpr uint64_t kMaxHeldBytes = 1048576;
  static constexpr size_t kMaxBatchRecords = 100;
  static constexpr uint64_t kMaxBatchBytes = 65536;

  explicit ExposureDelivery(std::shared_ptr<ExposureAdapter> adapter, ExposureDeliveryTimings timings = {});
  ~ExposureDelivery();

  // Builds the record and admits it, or counts the refusal.
  void enqueue(SampledExposure exposure, ExposureDeliveryContext context);
  // Waits until the records held now have settled, or the timeout passes.
  [[nodiscard]] ExposureFlushResult flush(std::chrono::nanoseconds timeout);
  // Seals the delivery: everything held is given up, later offers refused.
  void shutdown_drain();
  [[nodiscard]] ExposureDeliveryStats get_stats();
  [[nodiscard]] static ExposureFlushResult empty_flush_result() { return {}; }

  // The JSON object of a record, "deliveryId" still empty.
  [[nodiscard]] static std::string build_record_body(SampledExposure exposure, const ExposureDeliveryContext& ctx);

 private:
  using Clock = std::chrono::steady_clock;
  struct Record {
    std::string body;
    Clock::time_point admitted_at;
    uint64_t id = 0;
    uint64_t size = 0;
    uint32_t attempts = 0;
    bool terminal = false;
  };
  struct FlushTracker {
    std::mutex mu;
    std::vector<uint64_t> awaited;  // sorted ids
    uint64_t accepted = 0;
    uint64_t unaccepted = 0;
  };
  struct DetachedBatch {
    uint64_t count = 0;
    uint64_t bytes = 0;
  };
  using Lock = std::unique_lock<std::mutex>;

  void expire_pending(Lock& lk);
  bool check_admission(uint64_t size);
  void settle_record(uint64_t id, bool accepted);
  void warn_lost_records(Lock& lk);
  bool try_arm();
  void start_worker();
  static void worker(std::weak_ptr<ExposureDelivery> weak);
  // One batch; false when the worker should end.
  bool run_one_batch(Lock& lk, std::chrono::milliseconds& backoff);
  void release_in_flight();
  bool expired(const Record& r, Clock::time_point now) const { return now - r.admitted_at >= timings_.max_age; }

  std::shared_ptr<ExposureAdapter> adapter_;
  const ExposureDeliveryTimings timings_;

  std::mutex mu_;
  std::condition_variable wake_;      // flush waiters
  std::condition_variable shutdown_cv_;
  bool shutdown_signal_ = false;

  std::deque<Record> pending_;
  std::vector<Record> in_flight_;
  std::vector<std::weak_ptr<FlushTracker>> trackers_;
  std::optional<Clock::time_point> lost_limiter_;
  std::optional<Clock::time_point> callback_limiter_;
  std::shared_ptr<DetachedBatch> detached_;
  uint64_t held_bytes_ = 0;
  uint64_t sealed_drops_ = 0, last_reported_lost_ = 0, admitted_ = 0, accepted_ = 0, attempts_ = 0,
           retry_attempts_ = 0, overflow_drops_ = 0, terminal_unaccepted_ = 0, timeouts_ = 0,
           late_completions_ = 0, late_accepted_ = 0;
  bool worker_active_ = false;
  bool sealed_ = false;
  bool closed_ = false;
};

}  // namespace tavrilo::events
