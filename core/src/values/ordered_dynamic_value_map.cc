#include "values/ordered_dynamic_value_map.h"

#include <utility>

namespace tavrilo {

size_t OrderedDynamicValueMap::find(uint64_t hash, std::string_view key) const {
  if (index_.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].hash == hash && entries_[i].key == key) return i;
    }
    return entries_.size();
  }
  const size_t mask = index_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const uint32_t at = index_[s];
    if (at == kEmpty) return entries_.size();
    if (entries_[at].hash == hash && entries_[at].key == key) return at;
  }
}

void OrderedDynamicValueMap::rebuild_index() {
  size_t cap = 16;
  while (cap < entries_.size() * 2) cap <<= 1;
  index_.assign(cap, kEmpty);
  const size_t mask = cap - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t s = entries_[i].hash & mask;
    while (index_[s] != kEmpty) s = (s + 1) & mask;
    index_[s] = static_cast<uint32_t>(i);
  }
}

const DynamicValue* OrderedDynamicValueMap::get(std::string_view key) const {
  const size_t at = find(ProcessKeyedHash{}(key), key);
  return at == entries_.size() ? nullptr : &entries_[at].value;
}

DynamicValue* OrderedDynamicValueMap::get_mut(std::string_view key) {
  const size_t at = find(ProcessKeyedHash{}(key), key);
  return at == entries_.size() ? nullptr : &entries_[at].value;
}

std::optional<DynamicValue> OrderedDynamicValueMap::insert(std::string key, DynamicValue value) {
  const uint64_t hash = ProcessKeyedHash{}(key);
  const size_t at = find(hash, key);
  if (at != entries_.size()) return std::exchange(entries_[at].value, std::move(value));
  entries_.push_back(Entry{hash, std::move(key), std::move(value)});
  if (entries_.size() > kScanLimit && entries_.size() * 2 > index_.size()) {
    rebuild_index();
  } else if (!index_.empty()) {
    const size_t mask = index_.size() - 1;
    size_t s = hash & mask;
    while (index_[s] != kEmpty) s = (s + 1) & mask;
    index_[s] = static_cast<uint32_t>(entries_.size() - 1);
  }
  return std::nullopt;
}

bool operator==(const OrderedDynamicValueMap& a, const OrderedDynamicValueMap& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  for (size_t i = 0; i < a.entries_.size(); ++i) {
    if (a.entries_[i].key != b.entries_[i].key || !(a.entries_[i].value == b.entries_[i].value)) {
      return false;
    }
  }
  return true;
}

std::vector<OrderedDynamicValueMap::Entry> OrderedDynamicValueMap::take_entries() && {
  index_.clear();
  return std::exchange(entries_, {});
}

std::optional<OrderedDynamicValueMap::Entry> CustomFieldsIntoIter::next() {
  if (pos_ >= entries_.size()) return std::nullopt;
  return std::move(entries_[pos_++]);
}

std::optional<std::pair<std::string, StringOrNumber>> custom_fields_next_string_or_number(
    CustomFieldsIntoIter& it) {
  while (std::optional<OrderedDynamicValueMap::Entry> e = it.next()) {
    if (std::optional<StringOrNumber> v = std::move(e->value).into_string_or_number()) {
      return std::pair<std::string, StringOrNumber>(std::move(e->key), std::move(*v));
    }
  }
  return std::nullopt;
}

}  // namespace tavrilo
