#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  // The entries in order; the map is left empty.
  std::vector<Entry> take_entries() &&;

  friend bool operator==(const OrderedDynamicValueMap& a, const OrderedDynamicValueMap& b);

 private:
  static constexpr size_t kScanLimit = 8;
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t find(uint64_t hash, std::string_view key) const;  // entries_.size() when absent
  void rebuild_index();

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // slots of entry positions; empty while small
};

// Walks a custom-field map's entries in order, consuming them.
class CustomFieldsIntoIter {
 public:
  explicit CustomFieldsIntoIter(OrderedDynamicValueMap map) : entries_(std::move(map).take_entries()) {}
  // None once every entry was handed out.
  std::optional<OrderedDynamicValueMap::Entry> next();

 private:
  std::vector<OrderedDynamicValueMap::Entry> entries_;
  size_t pos_ = 0;
};

// The next (key, value) whose value is a string or a number in the sense of
// DynamicValue::into_string_or_number; the entries before it that are
// neither are dropped.
[[nodiscard]] std::optional<std::pair<std::string, StringOrNumber>> custom_fields_next_string_or_number(
    CustomFieldsIntoIter& it);

}  // namespace tavrilo
