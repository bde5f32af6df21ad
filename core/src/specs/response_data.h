// The body of a downloaded response with its headers, readable more than
// once: the specs reader and the no-updates probe each start from the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tavrilo::specs {

// An I/O failure of a body stream; the text is what callers report.
struct IoError {
  std::string message;
};

template <class T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  IoResult(IoError err) : v_(std::move(err)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const IoError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, IoError> v_;
};

struct IoOk {};
using IoStatus = IoResult<IoOk>;

// Bytes that may be handed to a SIMD parser without copying: readable up to
// `capacity`, which is at least `size` plus the parser's padding.
struct PaddedBytes {
  const char* data;
  size_t size;
  size_t capacity;
};

// Padding every body keeps behind its bytes so parsers can read past the end.
inline constexpr size_t kBodyPadding = 64;

// A rewindable byte stream. Reading past the end yields zero bytes.
class BodyStream {
 public:
  virtual ~BodyStream() = default;

  // Reads up to `n` bytes into `buf`; 0 means end of stream.
  virtual IoResult<size_t> read(char* buf, size_t n) = 0;
  // Absolute seek; positions past the end are allowed (reads give 0 bytes).
  virtual IoResult<uint64_t> seek(uint64_t pos) = 0;
  virtual IoStatus rewind() = 0;
  virtual IoResult<uint64_t> stream_len() = 0;
  virtual IoResult<uint64_t> stream_position() = 0;
  // Moves by a signed offset; a result outside 0..2^64-1 is an error and the
  // position stays where it was.
  virtual IoResult<uint64_t> seek_relative(int64_t offset);

  // The whole body as padded bytes when it already lives in memory.
  virtual std::optional<PaddedBytes> padded_bytes() const { return std::nullopt; }

  // Derived operations, valid for every stream.
  IoResult<size_t> read_vectored(std::vector<std::pair<char*, size_t>>& bufs);
  // Appends everything from the current position to `out`.
  IoResult<size_t> read_to_end(std::string& out);
  // Like read_to_end, failing when the appended bytes are not valid UTF-8.
  IoResult<size_t> read_to_string(std::string& out);
  // Fills `n` bytes exactly or fails with "failed to fill whole buffer".
  IoStatus read_exact(char* buf, size_t n);
};

// The in-memory body: owns its bytes (kept padded) and a position.
class CursorBody final : public BodyStream {
 public:
  explicit CursorBody(std::string bytes);
  IoResult<size_t> read(char* buf, size_t n) override;
  IoResult<uint64_t> seek(uint64_t pos) override;
  IoStatus rewind() override;
  IoResult<uint64_t> stream_len() override;
  IoResult<uint64_t> stream_position() override;
  std::optional<PaddedBytes> padded_bytes() const override;

  std::string_view bytes() const { return std::string_view(bytes_.data(), size_); }

 private:
  std::string bytes_;  // size_ bytes of body, then padding
  size_t size_;
  uint64_t pos_ = 0;
};

// A body spooled to an anonymous temporary file (removed from the file
// system at once, freed when the stream is dropped). Written once, then read.
class TempFileBody final : public BodyStream {
 public:
  // Creates the file in `dir` (the system's temporary directory when empty).
  static IoResult<std::unique_ptr<TempFileBody>> create(const std::string& dir = "");
  ~TempFileBody() override;
  TempFileBody(const TempFileBody&) = delete;
  TempFileBody& operator=(const TempFileBody&) = delete;

  // Appends at the end of the file; the read position is not moved.
  IoStatus append(std::string_view bytes);

  IoResult<size_t> read(char* buf, size_t n) override;
  IoResult<uint64_t> seek(uint64_t pos) override;
  IoStatus rewind() override;
  IoResult<uint64_t> stream_len() override;
  IoResult<uint64_t> stream_position() override;

 private:
  explicit TempFileBody(int fd) : fd_(fd) {}
  int fd_;
  uint64_t len_ = 0;
  uint64_t pos_ = 0;
};

using HeaderMap = std::unordered_map<std::string, std::string>;

class ResponseData {
 public:
  // In-memory bytes without headers (gRPC messages, data-store values).
  static ResponseData from_cursor(std::string bytes);
  static ResponseData new_reader(std::string bytes, HeaderMap headers);
  // Any other body stream (for example a TempFileBody).
  static ResponseData from_stream(std::unique_ptr<BodyStream> body,
                                  std::optional<HeaderMap> headers);

  BodyStream& body() { return *body_; }
  const std::optional<HeaderMap>& headers() const { return headers_; }
  // Exact-name lookup; none without headers or without that header.
  std::optional<std::string_view> get_header_ref(std::string_view name) const;

  // Reads the whole body from its start into `out` (replacing its contents).
  IoStatus read_all(std::string& out);

 private:
  ResponseData(std::unique_ptr<BodyStream> body, std::optional<HeaderMap> headers)
      : body_(std::move(body)), headers_(std::move(headers)) {}
  std::unique_ptr<BodyStream> body_;
  std::optional<HeaderMap> headers_;
};

// Where the current specs came from.
class SpecsSource {
 public:
  enum class Kind : uint8_t { Uninitialized, NoValues, Error, Loading, Bootstrap, Adapter, Network };

  SpecsSource() = default;
  SpecsSource(Kind kind) : kind_(kind) {}  // NOLINT: implicit from a kind
  static SpecsSource adapter(std::string name) { return SpecsSource(Kind::Adapter, std::move(name)); }

  Kind kind() const { return kind_; }
  // The adapter's name; empty for the other kinds.
  const std::string& adapter_name() const { return name_; }

  // "Network", "Adapter(DataStore)", ...
  std::string to_string() const;
  // As to_string, with the adapter's name quoted: "Adapter(\"DataStore\")".
  std::string to_debug_string() const;

  friend bool operator==(const SpecsSource& a, const SpecsSource& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Adapter || a.name_ == b.name_);
  }

 private:
  SpecsSource(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_ = Kind::Uninitialized;
  std::string name_;
};

// What a specs adapter hands to the spec store.
struct SpecsUpdate {
  ResponseData data;
  SpecsSource source;
  uint64_t received_at = 0;  // milliseconds since the epoch
  std::optional<std::string> source_api;
};

}  // namespace tavrilo::specs
