// A process-wide map from SDK key to the one object that every client of that key shares.
// Lookups take the read lock; a write happens once per key. Failing to get a lock within the
// timed lock's deadline is logged with the registry's own texts (an empty text logs nothing).
//
//   static auto* reg = new KeyedRegistry<Hub>({"OpsStats", read_text, write_text});  // never destroyed
//   std::shared_ptr<Hub> hub = reg->get_or_create(sdk_key);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/logging_utils.h"
#include "base/timed_lock.h"

namespace tavrilo {

struct KeyedRegistryTexts {
  std::string_view tag;
  std::string_view read_lock_missed;
  std::string_view write_lock_missed;
};

// `Slot` is what the map holds: a shared_ptr (the registry owns) or a weak_ptr (it only points).
template <class Slot>
class KeyedRegistry {
 public:
  explicit KeyedRegistry(KeyedRegistryTexts texts) : texts_(texts) {}
  KeyedRegistry(const KeyedRegistry&) = delete;
  KeyedRegistry& operator=(const KeyedRegistry&) = delete;

  // The key's slot; none when absent or when the read lock was missed.
  [[nodiscard]] std::optional<Slot> find(std::string_view key) {
    auto guard = read_lock_with_timeout(lock_);
    if (!guard) {
      missed(texts_.read_lock_missed);
      return std::nullopt;
    }
    auto it = map_.find(std::string(key));
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Replaces the key's slot; false when the write lock was missed.
  bool put(std::string_view key, Slot slot) {
    auto guard = write_lock_with_timeout(lock_);
    if (!guard) {
      missed(texts_.write_lock_missed);
      return false;
    }
    map_[std::string(key)] = std::move(slot);
    return true;
  }

  // The key's object, made by `make()` on first use. A missed write lock gives a fresh,
  // unregistered object.
  template <class Make>
  [[nodiscard]] Slot get_or_create(std::string_view key, Make make) {
    if (auto found = find(key); found && *found) return *found;
    auto guard = write_lock_with_timeout(lock_);
    if (!guard) {
      missed(texts_.write_lock_missed);
      return make();
    }
    Slot& slot = map_[std::string(key)];
    if (!slot) slot = make();
    return slot;
  }

 private:
  void missed(std::string_view text) const {
    if (!text.empty()) log_e(texts_.tag, text);
  }

  const KeyedRegistryTexts texts_;
  TimedRwLock lock_;
  std::unordered_map<std::string, Slot> map_;  // guarded by lock_
};

}  // namespace tavrilo
