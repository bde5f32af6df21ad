/*
 * Copies incoming envelopes into an arena, turns them into specs or conditions in blocks of up to
 * 64, and stores the results in `next`. add() collects items, publish() queues them, and work()
 * resolves them on helpers and, during flush(), on the reading thread too. Filing stays on the
 * reading thread and follows the order of items_. The mutex guards the queue and its counters,
 * while each item's atomic flag lets finished items be filed early.
 */
#include "specs/proto/entry_batch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "specs/proto/proto_stream_reader.h"
#include "specs/proto/spec_conversion.h"

namespace tavrilo::specs::proto {

struct EntryBatch::Item {
  EnvelopeKind kind;
  SpecsEnvelope env;  // views the batch's arena
  InternedString name;
  std::optional<Result<std::shared_ptr<const Spec>>> spec;
  std::optional<Result<Condition>> condition;
  std::atomic<bool> resolved{false};  // set by whoever resolved it, once the above is written
};

namespace {

// Moves a view to the same offset in another buffer: one that starts 6 bytes into `from` starts 6
// bytes into `to`. A null view stays null.
std::string_view rebase(std::string_view view, const char* from, const char* to) {
  if (view.data() == nullptr) return view;
  return std::string_view(to + (view.data() - from), view.size());
}

}  // namespace

EntryBatch::EntryBatch(const ProtoStreamOps& ops, const SpecsResponseFull& current, SpecsResponseFull& next)
    : ops_(ops), current_(current), next_(next) {}

EntryBatch::~EntryBatch() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    // work() looks at stop_ only when the queue is empty, so clearing it makes helpers quit after
    // the block they hold.
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& h : helpers_) h.join();
}

std::string_view EntryBatch::keep(std::string_view bytes) {
  // The tail of the old chunk is given up and nothing moves, so earlier views stay valid. With 100
  // bytes left, a 300-byte message opens a new 1,048,576-byte chunk; a message above that size
  // gets a chunk of its own length.
  if (bytes.size() > arena_left_) {
    const size_t size = std::max(kArenaChunk, bytes.size());
    arena_.push_back(std::make_unique_for_overwrite<char[]>(size));
    arena_next_ = arena_.back().get();
    arena_left_ = size;
  }
  char* to = arena_next_;
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  arena_next_ += bytes.size();
  arena_left_ -= bytes.size();
  return std::string_view(to, bytes.size());
}

void EntryBatch::add(EnvelopeKind kind, const SpecsEnvelope& env, std::string_view message) {
  const char* from = message.data();
  const char* to = keep(message).data();
  Item& item = items_.emplace_back();
  item.kind = kind;
  item.env = env;
  item.env.name = rebase(env.name, from, to);
  item.env.checksum = rebase(env.checksum, from, to);
  if (env.data) item.env.data = rebase(*env.data, from, to);
  block_.push_back(&item);
  if (helpers_.empty() && items_.size() >= kStartHelpersAt) start_helpers();
  // When the 256th item starts the helpers, 256 items are waiting and publish() cuts them into 4
  // blocks; from then on every 64 adds queue one block.
  if (!helpers_.empty() && block_.size() >= kBlock) {
    publish();
    file_resolved();
  }
}

// Stops at the first unresolved item even if later ones are done, which keeps stream order. The
// acquire load pairs with the release store in work(), so the item's name and result are visible
// here.
void EntryBatch::file_resolved() {
  while (filed_ < items_.size() && items_[filed_].resolved.load(std::memory_order_acquire)) file(items_[filed_++]);
}

void EntryBatch::publish() {
  if (block_.empty()) return;
  size_t blocks = 0;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < block_.size(); i += kBlock, ++blocks) {
      queue_.emplace_back(block_.begin() + ptrdiff_t(i), block_.begin() + ptrdiff_t(std::min(block_.size(), i + kBlock)));
    }
  }
  block_.clear();
  if (helpers_.empty()) return;
  if (blocks == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
}

// Runs on several threads at once: it reads `current_`, writes its own item and leaves `next_`
// alone, because the reading thread may be filing there meanwhile.
void EntryBatch::resolve(Item& item) const {
  item.name = InternedString::intern_str(item.env.name);
  switch (item.kind) {
    case EnvelopeKind::Condition: item.condition = resolve_condition(item.env, current_); break;
    case EnvelopeKind::FeatureGate:
      item.spec = resolve_spec_envelope("FeatureGate", item.env, current_.feature_gates);
      break;
    case EnvelopeKind::DynamicConfig:
      item.spec = resolve_spec_envelope("DynamicConfig", item.env, current_.dynamic_configs);
      break;
    default: item.spec = resolve_spec_envelope("LayerConfig", item.env, current_.layer_configs); break;
  }
}

void EntryBatch::work(bool helper) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (!helper || stop_) return;
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      continue;
    }
    std::vector<Item*> block = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    for (Item* item : block) {
      resolve(*item);
      item->resolved.store(true, std::memory_order_release);
    }
    lock.lock();
    // Counted after the block's last item has been touched, so flush() cannot clear items_ while a
    // helper still uses them.
    resolved_ += block.size();
    if (flushing_) idle_.notify_one();
  }
}

void EntryBatch::start_helpers() {
  // The reading thread counts as one worker, so 8 cores give 7 helpers, and a reported 0 or 1
  // gives none.
  const size_t n = std::min<size_t>(std::thread::hardware_concurrency(), 8);
  // Helpers are optional: the reading thread works the queue too, so a thread that
  // cannot be made (a process at its thread limit) only means fewer of them.
  try {
    for (size_t i = 1; i < n; ++i) helpers_.emplace_back([this] { work(true); });
  } catch (const std::system_error&) {
  }
}

void EntryBatch::file(Item& item) {
  if (item.condition) {
    if (item.condition->ok()) {
      next_.condition_map.put(std::move(item.name), item.condition->take_value());
    } else {
      ProtoStreamReader::report_error(ops_, item.condition->error());
    }
    return;
  }
  Result<std::shared_ptr<const Spec>>& spec = *item.spec;
  if (!spec.ok()) {
    ProtoStreamReader::report_error(ops_, spec.error());
    return;
  }
  SpecsHashMap& map = item.kind == EnvelopeKind::FeatureGate     ? next_.feature_gates
                      : item.kind == EnvelopeKind::DynamicConfig ? next_.dynamic_configs
                                                                 : next_.layer_configs;
  (void)map.insert(std::move(item.name), spec.take_value());
}

void EntryBatch::flush() {
  if (items_.empty()) return;
  publish();
  work(false);  // the reading thread helps with what is still queued
  {
    std::unique_lock lock(mu_);
    flushing_ = true;
    // An empty queue does not mean the work is finished: helpers may still hold blocks they took
    // earlier.
    idle_.wait(lock, [&] { return resolved_ == items_.size(); });
    flushing_ = false;
    resolved_ = 0;
  }
  while (filed_ < items_.size()) file(items_[filed_++]);
  filed_ = 0;
  items_.clear();
  arena_.clear();
  arena_next_ = nullptr;
  arena_left_ = 0;
}

}  // namespace tavrilo::specs::proto
