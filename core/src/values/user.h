#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "values/dynamic_string.h"
#include "values/user_data.h"

namespace tavrilo {

// The core's user: a shared record plus the version text of the core that
// built the handle. Copies share the record; changes go through data_mut(),
// which copies the record first when another handle holds it.
class TavriloUser {
 public:
  // Moves (or copies) the record straight into a new shared block.
  static TavriloUser from_user_data(UserData&& data);
  static TavriloUser from_user_data(const UserData& data);
  // A user with no field set.
  static TavriloUser new_empty() { return from_user_data(UserData()); }

  TavriloUser(const TavriloUser& o) noexcept
      : data_(o.data_),
        sdk_version_(o.sdk_version_),
        size_estimate_(o.size_estimate_.load(std::memory_order_relaxed)),
        key_hash_(o.key_hash_.load(std::memory_order_relaxed)) {}
  TavriloUser(TavriloUser&& o) noexcept
      : data_(std::move(o.data_)),
        sdk_version_(o.sdk_version_),
        size_estimate_(o.size_estimate_.load(std::memory_order_relaxed)),
        key_hash_(o.key_hash_.load(std::memory_order_relaxed)) {}
  TavriloUser& operator=(const TavriloUser& o) noexcept {
    data_ = o.data_;
    sdk_version_ = o.sdk_version_;
    size_estimate_.store(o.size_estimate_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    key_hash_.store(o.key_hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  TavriloUser& operator=(TavriloUser&& o) noexcept {
    data_ = std::move(o.data_);
    sdk_version_ = o.sdk_version_;
    size_estimate_.store(o.size_estimate_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    key_hash_.store(o.key_hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  const UserData& data() const { return *data_; }
  // Mutable access: in place when this handle is the only holder, else on a
  // private copy that this handle alone holds from then on.
  UserData& data_mut();

  // "0.26.0" for users built by this core.
  const char* sdk_version() const { return sdk_version_; }

  // The unit ID for an ID type: userID for "userid" (any letter case),
  // otherwise the custom ID of that name (exact, then lower-cased).
  const DynamicValue* get_unit_id(std::string_view id_type) const;
  const DynamicValue* get_unit_id(const DynamicString& id_type) const;

  // The record's size as `estimate` works it out, kept by this handle (and
  // the copies made from it afterwards) until data_mut() is called. Threads
  // may ask at once; pass the same function on every call.
  uint64_t size_estimate(uint64_t (*estimate)(const UserData&)) const;
  // The same for a hash of the record (the exposure de-duplication's user
  // word); a hash equal to the unset mark is worked out on every call.
  uint64_t key_hash(uint64_t (*hash)(const UserData&)) const;

  // Number of handles sharing the record (for tests and diagnostics).
  long holders() const { return data_.use_count(); }

 private:
  TavriloUser(std::shared_ptr<UserData> data, const char* sdk_version)
      : data_(std::move(data)), sdk_version_(sdk_version) {}

  static constexpr uint64_t kNoEstimate = UINT64_MAX;

  std::shared_ptr<UserData> data_;
  const char* sdk_version_;
  mutable std::atomic<uint64_t> size_estimate_{kNoEstimate};
  mutable std::atomic<uint64_t> key_hash_{kNoEstimate};

  friend class TavriloUserTestPeer;
};

// Compares the user's version text with this core's; on a difference logs
// a warning under "TavriloUserInternal", at most once per 60,000 ms for the
// whole process. Never fails.
void check_user_sdk_version(const TavriloUser& user, uint64_t now_ms);

}  // namespace tavrilo
