#pragma once

// The process-wide SDK metadata record ("TAVRILO_METADATA"): what every event batch and
// exception report carries and what request headers are built from.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/timed_lock.h"

namespace tavrilo {
namespace json {
class JsonWriter;
}  // namespace json

// Operating system and architecture this library was compiled for ("linux", "x86_64", ...).
const char* compiled_os();
const char* compiled_arch();

// 36 lower-case hexadecimal characters in the 8-4-4-4-12 grouping.
std::string uuid_to_hyphenated_string(const std::array<uint8_t, 16>& uuid);
// A random version-4 UUID in the hyphenated form.
std::string new_uuid_v4();

struct TavriloMetadata {
  std::string sdk_type = "tavrilo-server-core";
  std::string sdk_version;  // the library's version text
  std::string session_id;   // fixed for the life of the process
  std::optional<std::string> os;
  std::optional<std::string> arch;
  std::optional<std::string> language_version;
  std::optional<std::string> service_name;

  // A copy taken under the read lock; none (after logging "Failed to clone TavriloMetadata:
  // Failed to lock TAVRILO_METADATA", tag "TavriloMetadata") when the lock was not acquired.
  static std::optional<TavriloMetadata> get_copy_for_logging();

  // Applies `update` under the write lock. False (with the same log line) on a lock miss.
  static bool update(const std::function<void(TavriloMetadata&)>& update);

  // The binding's start-up values: `sdk_type`, the compiled OS and architecture, and
  // `language_version` ("unknown" when none).
  static bool set_build_info(std::string sdk_type, std::optional<std::string> language_version);

  // Exclusive access to the record, or none when the deadline passed.
  class Access {
   public:
    TavriloMetadata& operator*() { return *record_; }
    TavriloMetadata* operator->() { return record_; }

   private:
    friend struct TavriloMetadata;
    Access(WriteGuard guard, TavriloMetadata* record) : guard_(std::move(guard)), record_(record) {}
    WriteGuard guard_;
    TavriloMetadata* record_;
  };
  static std::optional<Access> try_read();

  // "sdkType", "sdkVersion", "sessionID", "os", "arch", "languageVersion",
  // "service_name" as members of the object `w` has open; absent optional
  // fields are left out. The one writer of the record.
  void write_members(json::JsonWriter& w) const;
  // The members above as one object.
  std::string to_json() const;
};

}  // namespace tavrilo
