#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/dynamic_value.h"

namespace tavrilo {

// A map from text keys to DynamicValues that keeps insertion order. Keys are
// found through their hash (keyed per process): small maps scan, larger ones
// keep an open-addressing index. Inserting an existing key replaces its
// value in place.
class OrderedDynamicValueMap {
 public:
  struct Entry {
    uint64_t hash;
    std::string key;
    DynamicValue value;
  };

  OrderedDynamicValueMap() = default;

  const DynamicValue* get(std::string_view key) const;
  DynamicValue* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Gives back the replaced value, if any.
  std::optional<DynamicValue> insert(std::string key, DynamicValue value);
  void reserve(size_t n) { entries_.reserve(n); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  friend bool operator==(const OrderedDynamicValueMap& a, const OrderedDynamicValueMap& b);

 private:
  static constexpr size_t kScanLimit = 8;
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t find(uint64_t hash, std::string_view key) const;  // entries_.size() when absent
  void rebuild_index();

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // slots of entry positions; empty while small
};

}  // namespace tavrilo
