// Background flushing of the event queue through an event-logging adapter:
// adaptive interval, retries, drops and flush-all.
#pragma once

#include <array>
#include <atomic>
#include <thread>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "events/event_batch.h"
#include "events/event_queue.h"
#include "events/events_ops.h"
#include "events/event_logging_adapter.h"
#include "runtime/runtime.h"

namespace tavrilo::events {

class ExposureDelivery;
class ExposureSampling;

inline constexpr std::string_view kEventLoopTag = "EVT_LOG_BG_LOOP";
inline constexpr std::string_view kLimitFlushTag = "EVT_LOG_LIMIT_FLUSH";
inline constexpr std::string_view kObservedFlushTag = "EVT_LOG_OBSERVED_HTTP_FLUSH";
// Full batches a limit flush sends at once: one at a time caps delivery at what one
// thread can encode and compress, below what a busy host offers.
inline constexpr size_t kLimitFlushConcurrency = 4;

enum class FlushType : uint8_t { ScheduledMaxTime = 0, ScheduledFullBatch = 1, Limit = 2, Manual = 3, Shutdown = 4 };
[[nodiscard]] std::string_view flush_type_text(FlushType t);

struct EventLoggerSettings {
  uint64_t min_flush_interval_ms = 1000;
  uint64_t max_flush_interval_ms = 60000;
  uint64_t tick_interval_ms = 1000;
  uint8_t max_log_event_retries = 5;
  // The application's flush interval: the logger starts at it and never waits longer between
  // flushes (it replaces the maximum, never going below the minimum).
  std::optional<uint64_t> flush_interval_ms;
  // Defaults, overridden by the TAVRILO_TEST_OVERRIDE_* environment variables.
  [[nodiscard]] static EventLoggerSettings from_env();
};

struct EventLoggerDeliveryStats {
  uint64_t attempts = 0;
  uint64_t combined_batches = 0;
  uint64_t diagnostic_batches = 0;
  uint64_t standard_batches = 0;
  uint64_t failures = 0;
  uint64_t accepted_standard = 0;
  uint64_t accepted_diagnostics = 0;
};

class EventLogger : public std::enable_shared_from_this<EventLogger> {
 public:
  struct Deps {
    std::shared_ptr<EventQueue> queue;
    std::shared_ptr<EventLoggingAdapter> adapter;
    std::shared_ptr<EventOpsReporter> ops;                // may be null
    std::function<BatchSdkMetadata()> sdk_metadata;       // may be empty
    EventLoggerSettings settings = EventLoggerSettings::from_env();
    // Where the loop and the limit flushes run; null: a handle of its own.
    std::shared_ptr<TavriloRuntime> runtime;
  };
  explicit EventLogger(Deps deps);
  ~EventLogger();
  EventLogger(const EventLogger&) = delete;
  EventLogger& operator=(const EventLogger&) = delete;

  // The loop "EVT_LOG_BG_LOOP"; does nothing while one runs or once shut down.
  void start_background_task();

  // Adds to the queue; counts drops and wakes the loop on a full batch or drop.
  void enqueue_event(QueuedEvent&& event, EventClass cls);
  void enqueue_event(QueuedExposure&& exposure, const SamplingVerdict& verdict);
  void count_non_exposed_check(std::string_view name);
  // Queues the "tavrilo::non_exposed_checks" event when checks were counted.
  void log_non_exposed_checks();

  // One batch: prepare, send the front batch. False when nothing was sent or it failed.
  asio::awaitable<bool> flush_next_batch_async(FlushType type);
  // Every batch, sent concurrently; the first error in batch order. "Manual"
  // first waits for running limit flushes.
  asio::awaitable<Result<void>> flush_all_pending_batches_async(FlushType type);
  // Stops the loop, waits for the logger's tasks and flushes everything with
  // "Shutdown". Nothing of the logger runs once it has returned.
  asio::awaitable<Result<void>> shutdown_async();

  // Gives up what the logger still holds once shutdown stopped waiting for it: queued events and
  // the batches of the final flush still awaiting an answer. They are released and logged as
  // dropped now; a late answer changes nothing. Returns the number of events given up.
  uint64_t abandon_unsent();

  // Blocking forms of the three above; not on a runtime worker thread.
  bool flush_next_batch(FlushType type);
  Result<void> flush_all_pending_batches(FlushType type);
  Result<void> shutdown();

  [[nodiscard]] uint64_t flush_interval_ms() const { return interval_ms_.load(); }
  [[nodiscard]] EventLoggerDeliveryStats delivery_stats() const;
  [[nodiscard]] const std::shared_ptr<EventQueue>& queue() const { return queue_; }
  [[nodiscard]] const EventLoggerSettings& settings() const { return settings_; }
  [[nodiscard]] const std::shared_ptr<TavriloRuntime>& runtime() const { return runtime_; }

  // Exposure entry points: de-duplication, sampling, secondary expansion,
  // then the event queue or the exposure delivery.
  struct ExposureSetup {
    std::shared_ptr<ExposureSampling> sampling;
    std::shared_ptr<ExposureDelivery> delivery;  // set when an exposure adapter is configured
    bool disable_all_logging = false;
    bool expansion_enabled = false;
    uint64_t instance_number = 0;
  };
  void set_exposure_setup(ExposureSetup setup);
  void enqueue_exposure_with_sampling(QueuedExposure exposure);
  // The same for an exposure described by `facts`: `build()` (giving the
  // QueuedExposure) runs only when the exposure goes on, so a duplicate or a
  // sampled-out one is never built.
  template <class Build>
  void enqueue_exposure_with_sampling(const ExposureFacts& facts, Build&& build) {
    if (exposures_.disable_all_logging) return;
    const bool expand = should_expand_secondary_exposures();
    SamplingVerdict v;
    if (!decide_exposure(facts, expand, v)) return;
    if (!expand && !exposures_.delivery) {
      after_add(queue_->add_built(ExposureBuilderRef(build), v, EventClass::Standard));
    } else {
      enqueue_decided_exposure(build(), v, expand);
    }
  }
  void enqueue_custom_event(TavriloEventInternal event);
  [[nodiscard]] bool should_expand_secondary_exposures();
  [[nodiscard]] const std::shared_ptr<ExposureDelivery>& exposure_delivery() const { return exposures_.delivery; }

  // Run after every loop round (exposure-sampling resets).
  void set_round_hook(std::function<void()> hook);
  // Non-exposed checks go this way when exposure delivery is configured.
  void set_ready_event_sink(std::function<void(TavriloEventInternal)> sink);

 private:
  enum class SendMode { Next, AllManual, AllFinal };
  struct SendOutcome {
    bool ok = false;
    std::optional<TavriloErr> error;
  };

  // Serialises flushes across tasks; waited on without deadline.
  class FlushMutex {
   public:
    class Guard {
     public:
      explicit Guard(FlushMutex* m) : m_(m) {}
      Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
      Guard(const Guard&) = delete;
      Guard& operator=(const Guard&) = delete;
      ~Guard() {
        if (m_) m_->unlock();
      }

     private:
      FlushMutex* m_;
    };
    asio::awaitable<Guard> lock();
    // A forked child has no holder: whatever the parent held is free.
    void reset();

   private:
    void unlock();
    std::mutex mu_;
    bool locked_ = false;
    std::shared_ptr<Notify> released_ = std::make_shared<Notify>();
  };

  static asio::awaitable<void> run_loop(std::weak_ptr<EventLogger> weak, uint64_t generation);
  static asio::awaitable<void> run_limit_flush(std::shared_ptr<EventLogger> self);
  static asio::awaitable<SendOutcome> run_send(std::shared_ptr<EventLogger> self, EventBatch batch,
                                               FlushType type, SendMode mode);
  // Sends every batch at once, each on its own strand; the outcomes in batch order.
  asio::awaitable<std::vector<SendOutcome>> send_each(std::deque<EventBatch> batches, FlushType type, SendMode mode);
  // Up to `most` batches from the front, sent together; true when any was accepted.
  asio::awaitable<bool> flush_front_batches_async(FlushType type, size_t most);
  void on_tick();
  void spawn_limit_flush();
  void after_round();
  void prepare_for_flush(FlushType type);
  asio::awaitable<SendOutcome> send_batch(EventBatch batch, FlushType type, SendMode mode);
  void handle_failure(EventBatch batch, FlushType type, const TavriloErr& err, bool final_failure);
  void report_drop(uint64_t dropped, const std::string& message, FlushType type);
  void warn_dropped(uint64_t dropped);

  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<EventLoggingAdapter> adapter_;
  std::shared_ptr<EventOpsReporter> ops_;
  std::function<BatchSdkMetadata()> sdk_metadata_;
  EventLoggerSettings settings_;

  std::atomic<uint64_t> interval_ms_;
  std::atomic<uint64_t> last_flush_ms_;
  std::atomic<uint64_t> attempts_{0}, accepted_standard_{0}, accepted_diagnostics_{0}, combined_batches_{0},
      diagnostic_batches_{0}, standard_batches_{0}, failures_{0};
  std::atomic<uint64_t> dropped_at_add_{0};

  std::shared_ptr<TavriloRuntime> runtime_;
  FlushMutex flush_mu_;
  // Woken on a full batch or a drop.
  std::shared_ptr<Notify> flush_notify_ = std::make_shared<Notify>();
  // Woken to stop the loop; a loop ends when the generation moved past the one it started with.
  std::shared_ptr<Notify> stop_notify_ = std::make_shared<Notify>();
  std::atomic<uint64_t> stop_generation_{0};
  std::atomic<bool> limit_permit_taken_{false};
  // The tickets of each final-flush batch on its way, so that abandon_unsent() can give them up.
  struct FinalSend {
    std::mutex mu;
    std::vector<RetentionTicket> tickets;  // guarded by mu
    bool abandoned = false;                // guarded by mu
  };
  std::mutex final_sends_mu_;
  std::vector<std::shared_ptr<FinalSend>> final_sends_;  // guarded by final_sends_mu_
  std::mutex start_mu_;
  pid_t started_pid_ = 0;  // guarded by start_mu_
  std::atomic<bool> shut_down_{false};

  // Counts of checks made with exposure logging off, split by thread number,
  // so that up to kCheckCountStripes threads counting at once never share a
  // lock or a cache line; merged when logged.
  // Locked by a flag rather than a mutex: its stripe's thread is nearly always alone, and the
  // flag costs one exchange where a mutex costs two library calls.
  struct alignas(64) CheckCounts {
    std::atomic<bool> busy{false};
    std::map<std::string, uint64_t, std::less<>> counts;  // guarded by busy
    // The entry counted last, as a name is usually checked many times over; null once the
    // counts are taken. Guarded by busy.
    std::pair<const std::string, uint64_t>* last = nullptr;
    void lock() {
      while (busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { busy.store(false, std::memory_order_release); }
  };
  static constexpr size_t kCheckCountStripes = 16;
  std::array<CheckCounts, kCheckCountStripes> non_exposed_checks_;

  // False when the exposure is dropped and goes no further.
  [[nodiscard]] bool decide_exposure(const ExposureFacts& facts, bool expand, SamplingVerdict& out);
  void enqueue_decided_exposure(QueuedExposure&& exposure, const SamplingVerdict& v, bool expand);
  void enqueue_with_secondary_exposures(SampledExposure&& primary, bool log_primary);
  void hand_on(SampledExposure&& exposure, bool dropped);
  void after_add(QueueAddResult r);

  ExposureSetup exposures_;
  std::atomic<uint64_t> sec_expo_cap_{UINT64_MAX};
  std::atomic<uint64_t> sec_expo_read_ms_{0};

  std::mutex hooks_mu_;
  std::function<void()> round_hook_;
  std::function<void(TavriloEventInternal)> ready_sink_;
};

}  // namespace tavrilo::events
