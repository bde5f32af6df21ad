/*
 * Stores entries in insertion order in one array and finds them by keyed hash, scanning up to
 * eight entries and probing an index of positions beyond that. The array is either the map's own
 * heap block or room lent by a PlacedRoom, and placed_ decides whether it is freed here. Because
 * the index holds positions and not pointers, it stays valid when the array moves. Inserting may
 * move the array, so pointers from get, get_mut and begin do not outlast an insert of a new key.
 */
#include "values/ordered_dynamic_value_map.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace tavrilo {

OrderedDynamicValueMap::OrderedDynamicValueMap(const OrderedDynamicValueMap& o) : index_(o.index_) {
  reserve(o.size_);
  for (const Entry& e : o) std::construct_at(entries_ + size_++, e);
}

// An own block is taken over as it is, but placed entries are moved one by one into a new block,
// since their room belongs to someone else.
OrderedDynamicValueMap::OrderedDynamicValueMap(OrderedDynamicValueMap&& o) noexcept : index_(std::move(o.index_)) {
  if (o.placed_) {
    // Only running out of memory fails this, and ends the process.
    reserve(o.size_);
    for (uint32_t i = 0; i < o.size_; ++i) std::construct_at(entries_ + size_++, std::move(o.entries_[i]));
    o.clear();
  } else {
    entries_ = std::exchange(o.entries_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
  }
  // The source has no entries now, so leftover positions would send its next lookup to an array
  // that is gone.
  o.index_.clear();
}

OrderedDynamicValueMap& OrderedDynamicValueMap::operator=(const OrderedDynamicValueMap& o) {
  if (this != &o) *this = OrderedDynamicValueMap(o);
  return *this;
}

OrderedDynamicValueMap& OrderedDynamicValueMap::operator=(OrderedDynamicValueMap&& o) noexcept {
  // Without this test, a self-move would destroy the entries before moving from them.
  if (this != &o) {
    clear();
    std::destroy_at(this);
    std::construct_at(this, std::move(o));
  }
  return *this;
}

OrderedDynamicValueMap::~OrderedDynamicValueMap() { clear(); }

// Leaves index_ alone; a caller that goes on using the map must clear it too.
void OrderedDynamicValueMap::clear() noexcept {
  std::destroy_n(entries_, size_);
  if (!placed_ && entries_ != nullptr) ::operator delete(entries_);
  entries_ = nullptr;
  size_ = cap_ = 0;
  placed_ = false;
}

// The capacity must be at least size_. Entries keep their positions, so index_ needs no update.
// Placed room is left behind unused, and the map owns its block from then on.
void OrderedDynamicValueMap::grow_to(size_t cap) {
  if (cap > UINT32_MAX) throw std::length_error("OrderedDynamicValueMap");
  auto* fresh = static_cast<Entry*>(::operator new(cap * sizeof(Entry)));
  for (uint32_t i = 0; i < size_; ++i) {
    std::construct_at(fresh + i, std::move(entries_[i]));
    std::destroy_at(entries_ + i);
  }
  if (!placed_ && entries_ != nullptr) ::operator delete(entries_);
  entries_ = fresh;
  cap_ = static_cast<uint32_t>(cap);
  placed_ = false;
}

void OrderedDynamicValueMap::reserve(size_t n) {
  if (n > cap_) grow_to(n);
}

void OrderedDynamicValueMap::reserve_in(PlacedRoom& room, size_t n) {
  // A map with entries, or with enough capacity already, never moves into the room.
  if (size_ != 0 || n <= cap_) return reserve(n);
  void* at = room.take<Entry>(n);
  if (at == nullptr) return reserve(n);
  // Frees an earlier empty block, and comes after take() so that a failed take leaves the map as
  // it was.
  clear();
  entries_ = static_cast<Entry*>(at);
  cap_ = static_cast<uint32_t>(n);
  placed_ = true;
}

size_t OrderedDynamicValueMap::find(uint64_t hash, std::string_view key) const {
  if (index_.empty()) {
    for (size_t i = 0; i < size_; ++i) {
      if (entries_[i].hash == hash && entries_[i].key == key) return i;
    }
    return size_;
  }
  const size_t mask = index_.size() - 1;
  // With 16 slots, hash 35 starts at slot 3, then tries 4, wrapping from 15 to 0. The loop ends
  // because at least half of the slots are empty.
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const uint32_t at = index_[s];
    if (at == kEmpty) return size_;
    if (entries_[at].hash == hash && entries_[at].key == key) return at;
  }
}

// Picks a power of two, as the masks require, with at least two slots per entry: 9 entries need 18
// and get 32.
void OrderedDynamicValueMap::rebuild_index() {
  size_t cap = 16;
  while (cap < size_t{size_} * 2) cap <<= 1;
  index_.assign(cap, kEmpty);
  const size_t mask = cap - 1;
  for (size_t i = 0; i < size_; ++i) {
    size_t s = entries_[i].hash & mask;
    while (index_[s] != kEmpty) s = (s + 1) & mask;
    index_[s] = static_cast<uint32_t>(i);
  }
}

const DynamicValue* OrderedDynamicValueMap::get(std::string_view key) const {
  const size_t at = find(ProcessKeyedHash{}(key), key);
  return at == size_ ? nullptr : &entries_[at].value;
}

DynamicValue* OrderedDynamicValueMap::get_mut(std::string_view key) {
  const size_t at = find(ProcessKeyedHash{}(key), key);
  return at == size_ ? nullptr : &entries_[at].value;
}

std::optional<DynamicValue> OrderedDynamicValueMap::insert(std::string key, DynamicValue value) {
  const uint64_t hash = ProcessKeyedHash{}(key);
  const size_t at = find(hash, key);
  // An existing key keeps its place in the order, and the old value is handed back.
  if (at != size_) return std::exchange(entries_[at].value, std::move(value));
  if (size_ == cap_) grow_to(cap_ == 0 ? 1 : size_t{cap_} * 2);
  std::construct_at(entries_ + size_, Entry{hash, std::move(key), std::move(value)});
  ++size_;
  // The ninth entry builds the index; with 32 slots the next rebuild comes at entry 17, since 34
  // exceeds 32.
  if (size_ > kScanLimit && size_t{size_} * 2 > index_.size()) {
    rebuild_index();
  } else if (!index_.empty()) {
    const size_t mask = index_.size() - 1;
    size_t s = hash & mask;
    while (index_[s] != kEmpty) s = (s + 1) & mask;
    index_[s] = size_ - 1;
  }
  return std::nullopt;
}

// Order matters: the same pairs inserted in a different order compare unequal.
bool operator==(const OrderedDynamicValueMap& a, const OrderedDynamicValueMap& b) {
  if (a.size_ != b.size_) return false;
  for (size_t i = 0; i < a.size_; ++i) {
    if (a.entries_[i].key != b.entries_[i].key || !(a.entries_[i].value == b.entries_[i].value)) {
      return false;
    }
  }
  return true;
}

std::vector<OrderedDynamicValueMap::Entry> OrderedDynamicValueMap::take_entries() && {
  std::vector<Entry> out;
  out.reserve(size_);
  for (uint32_t i = 0; i < size_; ++i) out.push_back(std::move(entries_[i]));
  clear();
  index_.clear();
  return out;
}

std::optional<OrderedDynamicValueMap::Entry> CustomFieldsIntoIter::next() {
  if (pos_ >= entries_.size()) return std::nullopt;
  return std::move(entries_[pos_++]);
}

// Skipped entries are consumed for good, so a nullopt means that the iterator is used up.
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
