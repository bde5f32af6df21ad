#include "base/metadata.h"

#include <openssl/rand.h>

#include <random>

#include "json/json_writer.h"
#include "base/logging_utils.h"
#include "base/version.h"

namespace tavrilo {
namespace {

constexpr std::string_view kTag = "TavriloMetadata";
constexpr std::string_view kLockFailed =
    "Failed to clone TavriloMetadata: Failed to lock TAVRILO_METADATA";

struct MetadataState {
  TimedRwLock lock;
  TavriloMetadata record;  // guarded by lock
};

MetadataState& state() {
  static MetadataState* s = [] {
    auto* st = new MetadataState();
    st->record.sdk_version = kSdkVersion;
    st->record.session_id = new_uuid_v4();
    return st;
  }();
  return *s;
}

}  // namespace

const char* compiled_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

const char* compiled_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string uuid_to_hyphenated_string(const std::array<uint8_t, 16>& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 15];
  }
  return out;
}

std::string new_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<uint8_t>(rd());
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid_to_hyphenated_string(bytes);
}

std::optional<TavriloMetadata> TavriloMetadata::get_copy_for_logging() {
  MetadataState& s = state();
  auto guard = read_lock_with_timeout(s.lock);
  if (!guard) {
    log_e(kTag, kLockFailed);
    return std::nullopt;
  }
  return s.record;
}

bool TavriloMetadata::update(const std::function<void(TavriloMetadata&)>& update) {
  MetadataState& s = state();
  auto guard = write_lock_with_timeout(s.lock);
  if (!guard) {
    log_e(kTag, kLockFailed);
    return false;
  }
  update(s.record);
  return true;
}

bool TavriloMetadata::set_build_info(std::string sdk_type,
                                     std::optional<std::string> language_version) {
  return update([&](TavriloMetadata& m) {
    m.sdk_type = std::move(sdk_type);
    m.os = compiled_os();
    m.arch = compiled_arch();
    m.language_version = language_version.value_or("unknown");
  });
}

std::optional<TavriloMetadata::Access> TavriloMetadata::try_read() {
  MetadataState& s = state();
  auto guard = write_lock_with_timeout(s.lock);
  if (!guard) return std::nullopt;
  return Access(std::move(*guard), &s.record);
}

void TavriloMetadata::write_members(json::JsonWriter& w) const {
  auto text = [&](std::string_view k, std::string_view v) {
    w.key(k);
    w.string(v);
  };
  auto optional = [&](std::string_view k, const std::optional<std::string>& v) {
    if (v) text(k, *v);
  };
  text("sdkType", sdk_type);
  text("sdkVersion", sdk_version);
  text("sessionID", session_id);
  optional("os", os);
  optional("arch", arch);
  optional("languageVersion", language_version);
  optional("service_name", service_name);
}

std::string TavriloMetadata::to_json() const {
  std::string out;
  json::JsonWriter w(&out);
  w.begin_object();
  write_members(w);
  w.end_object();
  return out;
}

}  // namespace tavrilo
