/*
 * Inflates a brotli body and applies its length-prefixed envelopes to the next specs in stream
 * order. BrotliSource pulls compressed bytes and yields inflated chunks, InflateAhead runs it on a
 * second thread behind a bounded queue, and read_specs_response gathers the chunks in one buffer
 * and cuts messages from it. Entry envelopes go to an EntryBatch, which is flushed before anything
 * that depends on order, including an error report. Once reading has begun, the body and the
 * decoder belong to the inflating thread until it is joined.
 */
#include "specs/proto/proto_stream_reader.h"

#include <brotli/decode.h>
#include <simdjson.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/output_logger.h"
#include "specs/proto/entry_batch.h"

namespace tavrilo::specs::proto {

namespace {

// Size of both the compressed input buffer and an inflated chunk. InflateAhead::read copies up to
// this many bytes, so the caller's buffer must be at least as large.
constexpr size_t kChunk = 4096;
constexpr const char* kTag = "ProtoSpecs";

// Inflates the body in chunks, counting what it gives against the bound.
class BrotliSource {
 public:
  BrotliSource(BodyStream& body, size_t max_inflated) : body_(body), max_(max_inflated) {
    state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  }
  ~BrotliSource() {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }
  BrotliSource(const BrotliSource&) = delete;
  BrotliSource& operator=(const BrotliSource&) = delete;

  // Bytes inflated into `out` (0 at the end), or the reason it failed.
  std::optional<std::string> read(char* out, size_t cap, size_t* got) {
    *got = 0;
    if (state_ == nullptr) return std::string("failed to create the brotli decoder");
    size_t avail_out = cap;
    auto* next_out = reinterpret_cast<uint8_t*>(out);
    while (!done_) {
      const auto* next_in = reinterpret_cast<const uint8_t*>(in_ + in_pos_);
      // Input left over from the last call goes first, since one block of compressed bytes can
      // fill many output chunks.
      size_t avail_in = in_len_ - in_pos_;
      BrotliDecoderResult rc = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      in_pos_ = in_len_ - avail_in;
      if (rc == BROTLI_DECODER_RESULT_ERROR) {
        return std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
      }
      // The loop stops at the end of the brotli stream, but output made by this same call is still
      // returned. The next call then gives 0 bytes.
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) done_ = true;
      if (avail_out < cap) break;  // some output: hand it over
      // The decoder asks for more only after using up its input, so overwriting `in_` here loses
      // nothing.
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        IoResult<size_t> n = body_.read(in_, sizeof(in_));
        if (!n.ok()) return n.error().message;
        if (n.value() == 0) {
          done_ = true;  // a cut-off body reads as the end of the stream
          break;
        }
        in_len_ = n.value();
        in_pos_ = 0;
      }
    }
    *got = cap - avail_out;
    total_ += *got;
    // Checked after each chunk, so the bound can be passed by at most one chunk before the read
    // fails. With a limit of 10000 and full chunks, the totals 4096 and 8192 pass and 12288 fails.
    if (total_ > max_) return "inflated specs exceed the limit of " + std::to_string(max_) + " bytes";
    return std::nullopt;
  }

 private:
  BodyStream& body_;
  BrotliDecoderState* state_ = nullptr;
  char in_[kChunk];
  size_t in_len_ = 0;
  size_t in_pos_ = 0;
  bool done_ = false;
  size_t total_ = 0;
  size_t max_;
};

// Runs a source on its own thread, up to kAhead chunks ahead of the reader,
// so that inflating overlaps with reading the envelopes. The reader sees the
// very chunks, end and error the source gives, in order.
class InflateAhead {
 public:
  explicit InflateAhead(BrotliSource& source) : source_(source) {
    // Where no thread can be made (a process at its thread limit) the reader inflates in line.
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  // The flag is set under the mutex so that the inflater cannot test it, miss the notification and
  // then sleep for good. The join waits for a chunk being inflated to finish, after which the
  // source may be destroyed.
  ~InflateAhead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    space_.notify_all();
    thread_.join();
  }
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;

  // As BrotliSource::read, for `cap` == kChunk.
  std::optional<std::string> read(char* out, size_t* got) {
    // Without a thread the source is used directly, with the same results and no locking.
    if (!thread_.joinable()) return source_.read(out, kChunk, got);
    if (taken_.empty()) {
      std::unique_lock lock(mu_);
      reader_waiting_ = true;
      ready_cv_.wait(lock, [&] { return !ready_.empty() || finished_; });
      reader_waiting_ = false;
      if (ready_.empty()) {  // read past the end: the end again
        *got = 0;
        return std::nullopt;
      }
      // Takes the whole queue in one step, as `taken_` is empty here. The reader then serves up to
      // 256 chunks without touching the mutex, while the inflater refills the emptied queue.
      taken_.swap(ready_);
      lock.unlock();
      space_.notify_one();
    }
    Chunk& c = taken_.front();
    *got = c.size;
    if (c.size != 0) std::memcpy(out, c.bytes.get(), c.size);
    std::optional<std::string> error = std::move(c.error);
    taken_.pop_front();
    return error;
  }

 private:
  // 256 chunks of 4096 bytes let 1 MiB wait in `ready_`. The chunks already moved to `taken_` can
  // hold as much again.
  static constexpr size_t kAhead = 256;
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    std::optional<std::string> error;
  };

  void run() {
    for (;;) {
      Chunk c;
      c.bytes = std::make_unique_for_overwrite<char[]>(kChunk);
      c.error = source_.read(c.bytes.get(), kChunk, &c.size);
      // An error or an empty chunk is queued like any other, so the reader meets it after the data
      // that came before it.
      const bool last = c.error || c.size == 0;
      bool wake = false;
      {
        std::unique_lock lock(mu_);
        space_.wait(lock, [&] { return stop_ || ready_.size() < kAhead; });
        if (stop_) return;
        ready_.push_back(std::move(c));
        // Set under the same lock as the push, so a reader that sees `finished_` with an empty
        // queue has already taken the last chunk.
        finished_ = last;
        // Read under the lock to skip needless notifications. A reader that is not waiting now
        // will find the chunk when it tests its condition.
        wake = reader_waiting_;
      }
      if (wake) ready_cv_.notify_one();
      if (last) return;
    }
  }

  BrotliSource& source_;
  std::mutex mu_;
  std::condition_variable ready_cv_;  // the reader: chunks are ready
  std::condition_variable space_;     // the inflater: room ahead, or stop
  std::deque<Chunk> ready_;
  bool reader_waiting_ = false;
  bool finished_ = false;
  bool stop_ = false;
  std::deque<Chunk> taken_;  // the reader's own
  std::thread thread_;       // started once the rest is built; none when it could not be
};

TavriloErr inner_error(const char* label, std::string detail) {
  return TavriloErr::ProtobufParseError(label, std::move(detail));
}

// Wraps a stream-level failure with the number of envelopes read so far and up to 100 unread
// bytes. The sample is dropped if it is not valid UTF-8, which also happens when the cut at byte
// 100 splits a character.
TavriloErr framing_error(const TavriloErr& inner, uint32_t count, std::string_view buffer) {
  std::string_view sample(buffer.data(), buffer.size() < 100 ? buffer.size() : 100);
  if (!simdjson::validate_utf8(sample.data(), sample.size())) sample = {};
  const std::string gap = "\n                    \n ";
  return TavriloErr::ProtobufParseError("SpecsEnvelope", "Error reading next delimited proto: " + inner.to_string() +
                                                             gap + "Previous Parsed Envelope Count: " +
                                                             std::to_string(count) + gap +
                                                             "Current Buffer Sample: " + std::string(sample));
}

// read_specs_response refuses a response that fails this test, so entries already in these four
// maps cannot mix with those of the stream.
bool is_blank(const SpecsResponseFull& r) {
  return !r.checksum && r.time == 0 && r.feature_gates.empty() && r.dynamic_configs.empty() &&
         r.layer_configs.empty() && r.condition_map.empty();
}

}  // namespace

// The ops callback may be unset. The text for the output log is built only when its level is
// enabled.
void ProtoStreamReader::report_error(const ProtoStreamOps& ops, const TavriloErr& err) {
  if (ops.log_error) ops.log_error(kTag, err);
  if (log_level_enabled(LogLevel::Error)) log_message(kTag, LogLevel::Error, err.to_string());
}

Result<void> ProtoStreamReader::read_specs_response(const ProtoStreamOps& ops, const SpecsResponseFull& current,
                                                    SpecsResponseFull& next, BodyStream& body,
                                                    const ProtoStreamLimits& limits) {
  if (!is_blank(next)) return TavriloErr::ProtobufParseError("SpecsResponseFull", "Next specs are not empty");
  if (IoStatus st = body.rewind(); !st.ok()) {
    TavriloErr err = framing_error(inner_error("ReadLengthDelimiter", st.error().message), 0, {});
    report_error(ops, err);
    return err;
  }
  BrotliSource source(body, limits.max_inflated_bytes);
  // Must be declared after `source`: locals are destroyed in reverse, so the thread is joined
  // before the decoder it uses goes away. The rewind has to come first too, because the thread
  // starts reading the body at once.
  InflateAhead inflate(source);
  // Inflated bytes; those before `pos` are consumed. Consumed bytes are
  // dropped only when more are pulled, so messages are read where they lie.
  std::string buffer;
  size_t pos = 0;
  char chunk[kChunk];
  uint32_t count = 0;

  // Entries resolve ahead on helper threads; anything else first files them.
  EntryBatch batch(ops, current, next);

  auto fail = [&](const TavriloErr& inner) -> Result<void> {
    // Files the queued entries before reporting, so what came ahead of the break in the stream is
    // dealt with first.
    batch.flush();
    TavriloErr err = framing_error(inner, count, std::string_view(buffer).substr(pos));
    report_error(ops, err);
    return err;
  };
  // Appends one chunk; false at the end of the stream or with `error` set.
  auto pull = [&](std::optional<std::string>& error) {
    size_t got = 0;
    error = inflate.read(chunk, &got);
    if (error) return false;
    // Dropping consumed bytes moves the rest to the front, which invalidates views into the
    // buffer. `pos` is reset with it so that `buffer.size() - pos` stays the count of unread
    // bytes.
    if (pos != 0) {
      buffer.erase(0, pos);
      pos = 0;
    }
    buffer.append(chunk, got);
    return got != 0;
  };

  for (;;) {
    uint64_t len = 0;
    size_t prefix = 0;
    // Retries after each chunk, because a prefix can be split between two. A 64-bit varint takes
    // at most 10 bytes, so failing with 10 at hand means it is malformed rather than incomplete. A
    // stream that stops without an End envelope fails here, even if its last message was whole.
    while (!try_decode_varint(std::string_view(buffer).substr(pos), &len, &prefix)) {
      if (buffer.size() - pos >= 10) return fail(inner_error("DecodeLengthDelimiter", "invalid varint"));
      std::optional<std::string> error;
      if (!pull(error)) {
        return fail(inner_error("ReadLengthDelimiter",
                                error ? *error : std::string("unexpected EOF while reading length delimiter")));
      }
    }
    // Has to precede the sum and the reserve below, which would otherwise overflow or ask for
    // memory on the word of a corrupt prefix.
    if (len > limits.max_inflated_bytes) {
      return fail(inner_error("DecodeLengthDelimiter", "delimited length " + std::to_string(len) +
                                                           " exceeds the limit of " +
                                                           std::to_string(limits.max_inflated_bytes) + " bytes"));
    }
    const size_t needed = size_t(len) + prefix;
    // Makes room for the whole message at once instead of growing chunk by chunk. A length of 300
    // has a 2-byte prefix, so 302 unread bytes are needed.
    if (buffer.size() - pos < needed) buffer.reserve(pos + needed);
    while (buffer.size() - pos < needed) {
      std::optional<std::string> error;
      if (!pull(error)) {
        return fail(inner_error("BrotliDecompressorRead",
                                error ? *error : "unexpected EOF inside a message of " + std::to_string(len) + " bytes"));
      }
    }
    // Valid until the next pull; the appliers keep nothing of it.
    const std::string_view message = std::string_view(buffer).substr(pos, needed);
    // Advanced before decoding, so an envelope that fails to decode or apply is skipped whole and
    // the next prefix is read from the right place.
    pos += needed;
    ++count;

    SpecsEnvelope env;
    WireStatus decoded = decode_length_delimited(message, env);
    if (decoded.ok()) {
      switch (EnvelopeKind(env.kind)) {
        case EnvelopeKind::FeatureGate:
        case EnvelopeKind::DynamicConfig:
        case EnvelopeKind::LayerConfig:
        case EnvelopeKind::Condition: batch.add(EnvelopeKind(env.kind), env, message); continue;
        default: break;
      }
    }
    // The entries queued so far must be in `next` before a deletion, a checksum test, a copy or
    // the end of the read.
    batch.flush();
    if (!decoded.ok()) {
      report_error(ops, TavriloErr::ProtobufParseError("proto::SpecsEnvelope", decoded.error().to_string()));
      continue;
    }
    Result<void> applied;
    switch (EnvelopeKind(env.kind)) {
      case EnvelopeKind::Unknown:
        return TavriloErr::ProtobufParseError("proto::SpecsEnvelope", "Unknown envelope kind");
      case EnvelopeKind::End: return {};
      case EnvelopeKind::TopLevel: applied = apply_top_level(env, next); break;
      case EnvelopeKind::ParamStore: applied = apply_param_store(env, current, next); break;
      case EnvelopeKind::Deletions: applied = apply_deletions(env, next); break;
      case EnvelopeKind::Checksums:
        // A failed check ends the read, unlike the failures collected in `applied`, which are
        // reported and passed over.
        if (Result<void> r = apply_checksums(ops, env, next); !r.ok()) return r;
        break;
      case EnvelopeKind::CopyCurrent: applied = copy_current_specs(current, next); break;
      default: applied = TavriloErr::ProtobufParseError("proto::SpecsEnvelopeKind",
                                                        "Unknown enum value: " + std::to_string(env.kind));
    }
    if (!applied.ok()) report_error(ops, applied.error());
  }
}

}  // namespace tavrilo::specs::proto
