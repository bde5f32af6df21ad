// Delivery of exposures to an application's exposure adapter instead of the
// event queue: bounded admission, batches of at most 100 records / 64 KiB,
// retries, expiry after 60 s, flush and shutdown reports, statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "events/queued_exposure.h"
#include "runtime/runtime.h"

namespace tavrilo::events {

class EventLogger;

inline constexpr std::string_view kExposureWorkerTag = "EXPOSURE_DELIVERY_WORKER";
inline constexpr std::string_view kExposureAckTag = "EXPOSURE_DELIVERY_ACK";

// The application's receiver of exposure records.
class ExposureAdapter {
 public:
  virtual ~ExposureAdapter() = default;
  // `batch` holds the records' JSON object texts in order; true when the
  // whole batch was accepted. Runs on a runtime thread, which it must not
  // block; it may take as long as it likes (the worker stops waiting).
  virtual asio::awaitable<bool> send(std::vector<std::string> batch) = 0;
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

// Every limit of the delivery; tests shorten them.
struct ExposureDeliveryTimings {
  std::chrono::milliseconds callback_limit{1000};  // an answer later than this is counted as a timeout
  std::chrono::milliseconds tick{100};             // re-check of expiry while an answer is late
  std::chrono::milliseconds retry_step{100};       // a retry waits this times the sends so far
  std::chrono::milliseconds max_age{60000};        // a record older than this is given up
  std::chrono::milliseconds warn_interval{60000};  // at most one warning of each kind per interval
  // How long a batch abandoned at shutdown, or detached, waits for its late answer.
  std::chrono::milliseconds abandoned_answer_wait{std::chrono::hours(24)};
  std::chrono::milliseconds detached_answer_wait{std::chrono::hours(24 * 365)};
  uint32_t max_sends = 3;  // sends of one record before it is given up
};

class ExposureDelivery : public std::enable_shared_from_this<ExposureDelivery> {
 public:
  static constexpr size_t kMaxHeldRecords = 1000;
  static constexpr uint64_t kMaxHeldBytes = 1048576;
  static constexpr size_t kMaxBatchRecords = 100;
  static constexpr uint64_t kMaxBatchBytes = 65536;

  // `runtime`: where the worker runs; null: a handle of its own.
  explicit ExposureDelivery(std::shared_ptr<ExposureAdapter> adapter, ExposureDeliveryTimings timings = {},
                            std::shared_ptr<TavriloRuntime> runtime = nullptr);
  ~ExposureDelivery();

  // Builds the record and admits it, or counts the refusal.
  void enqueue(SampledExposure exposure, ExposureDeliveryContext context);
  // Waits until the records held at this call have settled, or the timeout passes. The records
  // and the deadline are taken by the call itself, not when the awaitable starts.
  [[nodiscard]] asio::awaitable<ExposureFlushResult> flush_async(std::chrono::nanoseconds timeout);
  // The same, blocking the calling thread.
  [[nodiscard]] ExposureFlushResult flush(std::chrono::nanoseconds timeout);
  // Seals the delivery: everything held is given up, later offers refused.
  void shutdown_drain();
  // In a forked child: forgets the parent's records and tasks so that delivery starts afresh.
  void reset_after_fork();
  [[nodiscard]] ExposureDeliveryStats get_stats();
  [[nodiscard]] static ExposureFlushResult empty_flush_result() { return {}; }
  [[nodiscard]] const std::shared_ptr<TavriloRuntime>& runtime() const { return runtime_; }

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

  // The adapter's answer to one batch, filled by a coroutine of its own so
  // that the worker can stop waiting for it.
  struct Callback {
    std::mutex mu;
    bool done = false;      // guarded by mu
    bool accepted = false;  // guarded by mu
    std::shared_ptr<Notify> finished = std::make_shared<Notify>();
  };
  enum class Waited { Callback, Shutdown, Timeout };
  struct TakenBatch {
    std::shared_ptr<Callback> cb;
    uint64_t count = 0;
  };
  struct Answer {
    enum Outcome { Completed, Detached, Shutdown } outcome;
    bool late = false;
    std::shared_ptr<DetachedBatch> detached;
  };

  void expire_pending(Lock& lk);
  bool check_admission(uint64_t size);
  void settle_record(uint64_t id, bool accepted);
  void warn_lost_records(Lock& lk);
  bool try_arm();
  void start_worker();
  static asio::awaitable<void> worker(std::weak_ptr<ExposureDelivery> weak);
  // One batch: take it, await the adapter's answer, settle it; false when the worker should end.
  static asio::awaitable<bool> run_one_batch(std::weak_ptr<ExposureDelivery> weak,
                                             std::chrono::milliseconds& backoff);
  // Moves the next batch in flight and starts the adapter's call; none when nothing is left to send.
  std::optional<TakenBatch> take_batch();
  // The answer within the callback limit, a late one, a detach of a batch given up whole, or shutdown.
  asio::awaitable<Answer> await_answer(std::shared_ptr<Callback> cb, std::shared_ptr<Notify> shutdown,
                                       uint64_t shutdown_seen);
  void note_slow_callback();
  // Gives up in-flight records past their age; the batch, once all are given up and none is detached.
  std::shared_ptr<DetachedBatch> give_up_expired_in_flight();
  // Settles the in-flight batch by its answer; false when the delivery was sealed meanwhile.
  bool settle_batch(bool accepted, bool late, uint64_t count, std::chrono::milliseconds& backoff);
  static bool answer_accepted(Callback& cb);
  // Counts the late answer of a batch abandoned at shutdown, holding the delivery only weakly.
  static asio::awaitable<void> count_abandoned_answer(std::weak_ptr<ExposureDelivery> weak,
                                                      std::shared_ptr<Callback> cb, std::shared_ptr<Notify> shutdown,
                                                      uint64_t count);
  static asio::awaitable<void> call_adapter(std::shared_ptr<ExposureAdapter> adapter,
                                            std::vector<std::string> bodies, std::shared_ptr<Callback> cb);
  static asio::awaitable<void> acknowledge_detached(std::weak_ptr<ExposureDelivery> weak,
                                                    std::shared_ptr<Callback> cb,
                                                    std::shared_ptr<DetachedBatch> detached,
                                                    std::shared_ptr<Notify> shutdown);
  // The first of the callback's answer, the shutdown signal and `limit`.
  static asio::awaitable<Waited> wait_first(const std::shared_ptr<Callback>& cb,
                                            const std::shared_ptr<Notify>& shutdown, uint64_t shutdown_seen,
                                            std::chrono::steady_clock::duration limit);
  void release_in_flight();
  void release_detached(const std::shared_ptr<DetachedBatch>& detached);
  // The flush result when the tracker is done or the deadline passed; else none.
  std::optional<ExposureFlushResult> flush_poll(const std::shared_ptr<FlushTracker>& tracker, uint64_t watermark,
                                                Clock::time_point deadline);
  std::pair<std::shared_ptr<FlushTracker>, uint64_t> flush_begin();
  static asio::awaitable<ExposureFlushResult> flush_wait(std::shared_ptr<ExposureDelivery> self,
                                                         std::shared_ptr<FlushTracker> tracker, uint64_t watermark,
                                                         Clock::time_point deadline);
  bool expired(const Record& r, Clock::time_point now) const { return now - r.admitted_at >= timings_.max_age; }

  std::shared_ptr<ExposureAdapter> adapter_;
  const ExposureDeliveryTimings timings_;

  std::shared_ptr<TavriloRuntime> runtime_;
  std::mutex mu_;
  std::shared_ptr<Notify> wake_ = std::make_shared<Notify>();  // flush waiters, whenever records settle
  // Fires at the shutdown drain and again when the delivery goes away.
  std::shared_ptr<Notify> shutdown_notify_ = std::make_shared<Notify>();
  bool shutdown_signal_ = false;  // guarded by mu_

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
