// Spec and condition envelopes resolved on helper threads while the stream
// is still being inflated, then filed in `next` in stream order, so the
// result and every report are those of applying them one by one.
//
//   EntryBatch batch(ops, current, next);
//   batch.add(kind, env, message);  // for the four entry kinds
//   batch.flush();                  // before any other envelope, error or end
//
// Helpers start only once a stream has shown enough entries to pay for
// them; a small stream is resolved on the calling thread at flush().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "specs/proto/envelope_appliers.h"
#include "specs/proto/messages.h"
#include "specs/specs_response.h"

namespace tavrilo::specs::proto {

class EntryBatch {
 public:
  EntryBatch(const ProtoStreamOps& ops, const SpecsResponseFull& current, SpecsResponseFull& next);
  ~EntryBatch();  // stops and joins the helpers; unflushed entries are dropped
  EntryBatch(const EntryBatch&) = delete;
  EntryBatch& operator=(const EntryBatch&) = delete;

  // `env` views `message`, which is copied.
  void add(EnvelopeKind kind, const SpecsEnvelope& env, std::string_view message);
  // Waits for every entry added, files them in order and reports their errors.
  void flush();

  static constexpr size_t kStartHelpersAt = 256;
  // Entries are handed to the helpers this many at a time.
  static constexpr size_t kBlock = 64;
  static constexpr size_t kArenaChunk = size_t(1) << 20;

 private:
  struct Item;
  void resolve(Item& item) const;
  // Resolves queued blocks until the queue is empty (or, for a helper, until stopped).
  void work(bool helper);
  void start_helpers();
  void publish();
  // Files, in order, the leading items already resolved.
  void file_resolved();
  void file(Item& item);
  // A stable copy of `bytes`, kept until flush().
  std::string_view keep(std::string_view bytes);

  const ProtoStreamOps& ops_;
  const SpecsResponseFull& current_;
  SpecsResponseFull& next_;
  // Touched by the reading thread only: the items in stream order (a deque,
  // so that helpers' pointers stay valid as it grows), the envelope bytes
  // they view, and the items not yet handed over.
  std::deque<Item> items_;
  std::vector<std::unique_ptr<char[]>> arena_;
  char* arena_next_ = nullptr;
  size_t arena_left_ = 0;
  std::vector<Item*> block_;
  size_t filed_ = 0;  // items_ before this are in `next`

  std::mutex mu_;
  std::condition_variable wake_;  // helpers: work queued or stop
  std::condition_variable idle_;  // flush: a block was resolved
  std::deque<std::vector<Item*>> queue_;
  size_t resolved_ = 0;
  bool flushing_ = false;
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace tavrilo::specs::proto
