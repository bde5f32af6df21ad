#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/dynamic_value.h"
#include "values/optional_box.h"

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
  // Copies keep their entries in a block of their own, and so does a map
  // moved from one whose entries were placed (reserve_in), so no map outlives
  // the block its entries sit in.
  OrderedDynamicValueMap(const OrderedDynamicValueMap& o);
  OrderedDynamicValueMap(OrderedDynamicValueMap&& o) noexcept;
  OrderedDynamicValueMap& operator=(const OrderedDynamicValueMap& o);
  OrderedDynamicValueMap& operator=(OrderedDynamicValueMap&& o) noexcept;
  ~OrderedDynamicValueMap();

  const DynamicValue* get(std::string_view key) const;
  DynamicValue* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Gives back the replaced value, if any.
  std::optional<DynamicValue> insert(std::string key, DynamicValue value);
  void reserve(size_t n);
  // Room for n entries in all, taken from `room` when it has it; an empty map only.
  void reserve_in(PlacedRoom& room, size_t n);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Entry* begin() const { return entries_; }
  const Entry* end() const { return entries_ + size_; }
  // The entries in order; the map is left empty.
  std::vector<Entry> take_entries() &&;

  friend bool operator==(const OrderedDynamicValueMap& a, const OrderedDynamicValueMap& b);

 private:
  static constexpr size_t kScanLimit = 8;
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t find(uint64_t hash, std::string_view key) const;  // size() when absent
  void rebuild_index();
  void grow_to(size_t cap);  // into a block of its own
  void clear() noexcept;     // entries destroyed and their block freed

  Entry* entries_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
  bool placed_ = false;          // entries_ is room in another's block, never freed here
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
