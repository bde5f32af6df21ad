/*
 * Builds the two error classes and renders them in three forms: display text, externally tagged
 * JSON and a debug string. A TavriloErr holds up to two texts, or for a network failure an owned
 * NetworkError to which it hands the inner part of each form. Names come from tables indexed by
 * the enum value, and the kind alone decides which fields are printed. Caller-supplied text passes
 * through mask_secret_keys on its way out, while the accessors return it raw.
 */
#include "base/err.h"

#include "base/debug_text.h"

#include <cstdio>

#include "json/json_writer.h"
#include "base/output_logger.h"

namespace tavrilo {
namespace {

// Indexed by the enum value, so the order must match TavriloErr::Kind. The array size is fixed by
// kKindCount: an extra name fails to compile, but a missing one leaves a null pointer at the end.
constexpr const char* kVariantNames[TavriloErr::kKindCount] = {
    "CustomError",
    "LockFailure",
    "ThreadFailure",
    "StackOverflowError",
    "SharedInstanceFailure",
    "ObservabilityClientFailure",
    "UnstartedAdapter",
    "IdListsAdapterFailedToInsertIdList",
    "SpecsAdapterSkipPoll",
    "DataStoreFailure",
    "BytesNotImplemented",
    "NetworkError",
    "GrpcError",
    "SerializationError",
    "JsonParseError",
    "ProtobufParseError",
    "ChecksumFailure",
    "ZstdDictCompressionError",
    "GzipError",
    "ZstdError",
    "FileError",
    "LogEventError",
    "EvaluationError",
    "InitializationError",
    "ShutdownFailure",
    "InvalidOperation",
    "ScheduleFailure",
    "TaskShutdownFailure",
    "GCIRError",
};

// Same order as NetworkError::Kind, whose value is the index. The size is deduced here, so a kind
// added without a name would read past the end.
constexpr const char* kNetworkKindNames[] = {
    "ShutdownError",  "RequestTimedOut",  "DisableNetworkOn",    "SerializationError",
    "RequestFailed",  "RetriesExhausted", "RequestNotRetryable",
};

// The display prefix of each variant that shows one text as "<prefix>{}".
const char* display_prefix(TavriloErr::Kind kind) {
  using K = TavriloErr::Kind;
  switch (kind) {
    case K::CustomError: return "";
    case K::LockFailure: return "Failed to acquire lock: ";
    case K::ThreadFailure: return "Thread failure: ";
    case K::SharedInstanceFailure: return "SharedInstance Error: ";
    case K::ObservabilityClientFailure: return "ObservabilityClient Error: ";
    case K::UnstartedAdapter: return "Adapter not started: ";
    case K::DataStoreFailure: return "DataStore Error: ";
    case K::GrpcError: return "gRPC failure: ";
    case K::SerializationError: return "Serialization error: ";
    case K::ChecksumFailure: return "Checksum failure: ";
    case K::ZstdDictCompressionError: return "Zstd dictionary compression error: ";
    case K::GzipError: return "Gzip error: ";
    case K::ZstdError: return "Zstd error: ";
    case K::FileError: return "File write error: ";
    case K::LogEventError: return "Log event error: ";
    case K::EvaluationError: return "Evaluation Error: ";
    case K::InitializationError: return "Initialization Error: ";
    case K::ShutdownFailure: return "Shutdown failure: ";
    case K::InvalidOperation: return "Invalid operation: ";
    case K::ScheduleFailure: return "Failed to schedule task: ";
    case K::GCIRError: return "Error Getting Client Initialize Response: ";
    // Left for the kinds that to_string words itself. Its own default branch adds this result to a
    // string, so a new kind needs either a prefix here or a case there; null must not reach that
    // addition.
    default: return nullptr;
  }
}

// These kinds print as a bare name: "StackOverflowError" in JSON rather than an object, and no
// parentheses in the debug form. SpecsAdapterSkipPoll is not among them because it carries the
// adapter name.
bool has_no_payload(TavriloErr::Kind kind) {
  using K = TavriloErr::Kind;
  return kind == K::StackOverflowError || kind == K::IdListsAdapterFailedToInsertIdList ||
         kind == K::BytesNotImplemented || kind == K::TaskShutdownFailure;
}

void append_json_string(std::string& out, std::string_view text) {
  json::append_json_string(text, &out);
}

void append_masked_json_string(std::string& out, std::string_view text) {
  // Masking comes before escaping, so it sees the text as it was given and not with backslashes
  // added.
  append_json_string(out, mask_secret_keys(text));
}

void append_status_json(std::string& out, std::optional<uint16_t> status) {
  if (status) {
    out += std::to_string(*status);
  } else {
    out += "null";
  }
}

std::string status_text(std::optional<uint16_t> status) {
  return status ? std::to_string(*status) : std::string("None");
}

void append_debug_string(std::string& out, std::string_view raw) {
  append_debug_quoted(out, mask_secret_keys(raw));
}

}  // namespace

// ---- NetworkError ----

NetworkError NetworkError::ShutdownError(std::string message) {
  // The arguments follow the constructor's order (kind, url, status, attempts, message), not the
  // order of the fields. Kinds without a URL, status or attempt count pass empty, nullopt and 0.
  return {Kind::ShutdownError, {}, std::nullopt, 0, std::move(message)};
}
NetworkError NetworkError::RequestTimedOut(std::string message) {
  return {Kind::RequestTimedOut, {}, std::nullopt, 0, std::move(message)};
}
NetworkError NetworkError::DisableNetworkOn(std::string message) {
  return {Kind::DisableNetworkOn, {}, std::nullopt, 0, std::move(message)};
}
NetworkError NetworkError::SerializationError(std::string url, std::string message) {
  return {Kind::SerializationError, std::move(url), std::nullopt, 0, std::move(message)};
}
NetworkError NetworkError::RequestFailed(std::string url, std::optional<uint16_t> status,
                                         std::string message) {
  return {Kind::RequestFailed, std::move(url), status, 0, std::move(message)};
}
NetworkError NetworkError::RetriesExhausted(std::string url, std::optional<uint16_t> status,
                                            uint32_t attempts, std::string message) {
  // The one factory that sets attempts, and so the one kind whose text forms print the count.
  return {Kind::RetriesExhausted, std::move(url), status, attempts, std::move(message)};
}
NetworkError NetworkError::RequestNotRetryable(std::string url, std::optional<uint16_t> status,
                                               std::string message) {
  return {Kind::RequestNotRetryable, std::move(url), status, 0, std::move(message)};
}

const char* NetworkError::name() const { return kNetworkKindNames[static_cast<int>(kind_)]; }

std::string NetworkError::to_string() const {
  std::string out = name();
  out += ": ";
  // The layouts differ by kind: status 503 shows as "u 503 m" for RequestFailed, but as "u
  // status(503) attempts(3) m" for RetriesExhausted. A missing status reads "None".
  switch (kind_) {
    case Kind::ShutdownError:
    case Kind::RequestTimedOut:
    case Kind::DisableNetworkOn:
      out += mask_secret_keys(message_);
      break;
    case Kind::SerializationError:
      out += mask_secret_keys(url_) + " " + mask_secret_keys(message_);
      break;
    case Kind::RequestFailed:
      out += mask_secret_keys(url_) + " " + status_text(status_) + " " + mask_secret_keys(message_);
      break;
    case Kind::RetriesExhausted:
      out += mask_secret_keys(url_) + " status(" + status_text(status_) + ") attempts(" +
             std::to_string(attempts_) + ") " + mask_secret_keys(message_);
      break;
    case Kind::RequestNotRetryable:
      out += mask_secret_keys(url_) + " status(" + status_text(status_) + ") " +
             mask_secret_keys(message_);
      break;
  }
  return out;
}

void NetworkError::append_json(std::string& out) const {
  out += '{';
  append_json_string(out, name());
  out += ':';
  // A kind with only a message gets a plain string as its value; the others get an array whose
  // order is fixed as URL, status, attempts, message. RetriesExhausted with status 503 after 3
  // attempts gives {"RetriesExhausted":["u",503,3,"m"]}.
  switch (kind_) {
    case Kind::ShutdownError:
    case Kind::RequestTimedOut:
    case Kind::DisableNetworkOn:
      append_masked_json_string(out, message_);
      break;
    case Kind::SerializationError:
      out += '[';
      append_masked_json_string(out, url_);
      out += ',';
      append_masked_json_string(out, message_);
      out += ']';
      break;
    case Kind::RequestFailed:
    case Kind::RequestNotRetryable:
    case Kind::RetriesExhausted:
      out += '[';
      append_masked_json_string(out, url_);
      out += ',';
      append_status_json(out, status_);
      out += ',';
      if (kind_ == Kind::RetriesExhausted) {
        out += std::to_string(attempts_);
        out += ',';
      }
      append_masked_json_string(out, message_);
      out += ']';
      break;
  }
  out += '}';
}

std::string NetworkError::debug_string() const {
  std::string out = name();
  out += '(';
  // Unlike the display text, the debug form wraps a present status, as in RetriesExhausted("u",
  // Some(503), 3, "m").
  auto status = [this]() {
    return status_ ? "Some(" + std::to_string(*status_) + ")" : std::string("None");
  };
  switch (kind_) {
    case Kind::ShutdownError:
    case Kind::RequestTimedOut:
    case Kind::DisableNetworkOn:
      append_debug_string(out, message_);
      break;
    case Kind::SerializationError:
      append_debug_string(out, url_);
      out += ", ";
      append_debug_string(out, message_);
      break;
    case Kind::RequestFailed:
    case Kind::RequestNotRetryable:
    case Kind::RetriesExhausted:
      append_debug_string(out, url_);
      out += ", " + status() + ", ";
      if (kind_ == Kind::RetriesExhausted) out += std::to_string(attempts_) + ", ";
      append_debug_string(out, message_);
      break;
  }
  out += ')';
  return out;
}

// ---- TavriloErr ----

TavriloErr TavriloErr::NetworkError(tavrilo::NetworkError e) {
  // The texts stay empty for this kind; everything it has to say is in network_.
  TavriloErr err(Kind::NetworkError, {});
  err.network_ = std::make_unique<tavrilo::NetworkError>(std::move(e));
  return err;
}

// Written out because the unique_ptr member rules out a default copy. The payload is cloned, so
// two errors never share one, and a null payload stays null.
TavriloErr::TavriloErr(const TavriloErr& other)
    : kind_(other.kind_),
      text_(other.text_),
      detail_(other.detail_),
      network_(other.network_ ? std::make_unique<tavrilo::NetworkError>(*other.network_)
                              : nullptr) {}

TavriloErr& TavriloErr::operator=(const TavriloErr& other) {
  // The full copy is made first and then moved in by the noexcept move assignment, so a failed
  // allocation leaves this error as it was.
  if (this != &other) *this = TavriloErr(other);
  return *this;
}

bool TavriloErr::operator==(const TavriloErr& other) const {
  if (kind_ != other.kind_ || text_ != other.text_ || detail_ != other.detail_) return false;
  // With a payload missing on either side, the pointers are equal only if both are null. Past this
  // line both exist and are compared by value, not by address.
  if (!network_ || !other.network_) return network_ == other.network_;
  return *network_ == *other.network_;
}

const char* TavriloErr::name() const {
  // A moved-from network error keeps its kind but loses its payload; it then falls back to the
  // plain "NetworkError" from the table.
  if (kind_ == Kind::NetworkError && network_) return network_->name();
  return kVariantNames[static_cast<int>(kind_)];
}

std::string TavriloErr::to_string() const {
  switch (kind_) {
    case Kind::StackOverflowError: return "Tavrilo Evaluation Depth Exceeded";
    case Kind::IdListsAdapterFailedToInsertIdList: return "Failed to insert new Id List";
    case Kind::BytesNotImplemented: return "Bytes method not implemented";
    case Kind::TaskShutdownFailure: return "Failed to shutdown task scheduler";
    case Kind::SpecsAdapterSkipPoll: return mask_secret_keys(text_) + " skips scheduling polling";
    // Gives for example "NetworkError|RequestFailed: u 503 m"; with no payload nothing follows the
    // bar.
    case Kind::NetworkError: return "NetworkError|" + (network_ ? network_->to_string() : "");
    case Kind::JsonParseError:
      return "Failed to parse JSON " + mask_secret_keys(text_) + " - " + mask_secret_keys(detail_);
    case Kind::ProtobufParseError:
      return "Failed to parse Protobuf " + mask_secret_keys(text_) + " - " +
             mask_secret_keys(detail_);
    default: return display_prefix(kind_) + mask_secret_keys(text_);
  }
}

Result<std::string> TavriloErr::to_json_string() const {
  std::string out;
  out.reserve(128);
  // Taken from the table and not from name(), which would give the inner kind. The outer tag has
  // to stay "NetworkError", as in {"NetworkError":{"RequestFailed":["u",null,"m"]}}.
  const char* variant = kVariantNames[static_cast<int>(kind_)];
  if (has_no_payload(kind_)) {
    append_json_string(out, variant);
    return out;
  }
  out += '{';
  append_json_string(out, variant);
  out += ':';
  if (kind_ == Kind::NetworkError) {
    // The half-written object in out is dropped and the caller gets an error, so no truncated JSON
    // is returned.
    if (!network_) return TavriloErr::SerializationError("network error without payload");
    network_->append_json(out);
  } else if (kind_ == Kind::JsonParseError || kind_ == Kind::ProtobufParseError) {
    out += '[';
    append_masked_json_string(out, text_);
    out += ',';
    append_masked_json_string(out, detail_);
    out += ']';
  } else {
    append_masked_json_string(out, text_);
  }
  out += '}';
  return out;
}

std::string TavriloErr::json_string_or_empty() const {
  auto r = to_json_string();
  // The reason for a failure is lost here; callers that need it should use to_json_string.
  return r.ok() ? r.take_value() : std::string();
}

std::string TavriloErr::debug_string() const {
  std::string out = kVariantNames[static_cast<int>(kind_)];
  if (has_no_payload(kind_)) return out;
  out += '(';
  if (kind_ == Kind::NetworkError) {
    // Without a payload the result is "NetworkError()", where to_json_string would fail.
    if (network_) out += network_->debug_string();
  } else {
    append_debug_string(out, text_);
    if (kind_ == Kind::JsonParseError || kind_ == Kind::ProtobufParseError) {
      out += ", ";
      append_debug_string(out, detail_);
    }
  }
  out += ')';
  return out;
}

}  // namespace tavrilo
