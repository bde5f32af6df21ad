#include "values/user.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/output_logger.h"
#include "base/version.h"

namespace tavrilo {

TavriloUser TavriloUser::from_user_data(UserData&& data) {
  return TavriloUser(std::make_shared<UserData>(std::move(data)), kSdkVersion);
}

namespace {

// Allocates the shared record's block with `extra` bytes after it and tells
// where they start.
template <class T>
struct RoomyAllocator {
  using value_type = T;

  RoomyAllocator(size_t extra_bytes, void** room_out) : extra(extra_bytes), room(room_out) {}
  template <class U>
  RoomyAllocator(const RoomyAllocator<U>& o) noexcept : extra(o.extra), room(o.room) {}

  static size_t head(size_t n) { return (n * sizeof(T) + PlacedRoom::kAlign - 1) & ~(PlacedRoom::kAlign - 1); }
  T* allocate(size_t n) {
    auto* p = static_cast<std::byte*>(::operator new(head(n) + extra));
    *room = p + head(n);
    return reinterpret_cast<T*>(p);
  }
  // Unsized: not every compiler declares the sized form by default.
  void deallocate(T* p, size_t) noexcept { ::operator delete(p); }

  template <class U>
  friend bool operator==(const RoomyAllocator& a, const RoomyAllocator<U>& b) {
    return a.extra == b.extra;
  }

  size_t extra;
  void** room;  // only read while allocating
};

}  // namespace

TavriloUser TavriloUser::with_room(size_t bytes, PlacedRoom* room) {
  void* start = nullptr;
  std::shared_ptr<UserData> data = std::allocate_shared<UserData>(RoomyAllocator<UserData>(bytes, &start));
  *room = PlacedRoom(start, bytes);
  return TavriloUser(std::move(data), kSdkVersion);
}

TavriloUser TavriloUser::from_user_data(const UserData& data) {
  return TavriloUser(std::make_shared<UserData>(data), kSdkVersion);
}

UserData& TavriloUser::data_mut() {
  size_estimate_.store(kNoEstimate, std::memory_order_relaxed);
  key_hash_.store(kNoEstimate, std::memory_order_relaxed);
  if (data_.use_count() != 1) {
    data_ = std::make_shared<UserData>(*data_);
  } else {
    // Pairs with the releasing decrement of the last other holder, so its
    // reads of the record happen before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *data_;
}

namespace {
// A figure of the record that its handle keeps once worked out; `none` marks none kept yet.
// Racing threads work out and store the same figure.
uint64_t kept_figure(std::atomic<uint64_t>& slot, uint64_t none, uint64_t (*work_out)(const UserData&),
                     const UserData& data) {
  uint64_t n = slot.load(std::memory_order_relaxed);
  if (n != none) return n;
  n = work_out(data);
  slot.store(n, std::memory_order_relaxed);
  return n;
}
}  // namespace

uint64_t TavriloUser::size_estimate(uint64_t (*estimate)(const UserData&)) const {
  return kept_figure(size_estimate_, kNoEstimate, estimate, *data_);
}

uint64_t TavriloUser::key_hash(uint64_t (*hash)(const UserData&)) const {
  return kept_figure(key_hash_, kNoEstimate, hash, *data_);
}

const DynamicValue* TavriloUser::get_unit_id(std::string_view id_type) const {
  if (ascii_equals_lower(id_type, "userid")) return data_->user_id ? &*data_->user_id : nullptr;
  if (!data_->custom_ids) return nullptr;
  if (const DynamicValue* v = data_->custom_ids->get(id_type)) return v;
  const std::string lower = unicode_lowercase(id_type);
  return lower == id_type ? nullptr : data_->custom_ids->get(lower);
}

const DynamicValue* TavriloUser::get_unit_id(const DynamicString& id_type) const {
  if (id_type.lowercase_value == std::string_view("userid")) {
    return data_->user_id ? &*data_->user_id : nullptr;
  }
  if (!data_->custom_ids) return nullptr;
  if (const DynamicValue* v = data_->custom_ids->get(id_type.value.as_str())) return v;
  return data_->custom_ids->get(id_type.lowercase_value.as_str());
}

namespace {
// Time of the last version warning, claimed by compare-and-swap.
std::atomic<uint64_t> g_last_version_warning_ms{0};
std::atomic<bool> g_version_warned{false};
}  // namespace

void check_user_sdk_version(const TavriloUser& user, uint64_t now_ms) {
  const char* version = user.sdk_version();
  if (version == kSdkVersion || std::strcmp(version, kSdkVersion) == 0) return;
  uint64_t last = g_last_version_warning_ms.load(std::memory_order_relaxed);
  const bool first = !g_version_warned.load(std::memory_order_relaxed);
  const uint64_t elapsed = now_ms > last ? now_ms - last : 0;  // a clock that went back: none
  if (!first && elapsed < 60'000) return;
  if (!g_last_version_warning_ms.compare_exchange_strong(last, now_ms, std::memory_order_relaxed)) {
    return;  // another caller warns
  }
  g_version_warned.store(true, std::memory_order_relaxed);
  if (!log_level_enabled(LogLevel::Warn)) return;
  std::string msg = "Multiple SDK versions detected. This may cause unexpected behavior. Expected: ";
  msg += kSdkVersion;
  msg += ", Got: ";
  msg += version;
  log_message("TavriloUserInternal", LogLevel::Warn, msg);
}

}  // namespace tavrilo
