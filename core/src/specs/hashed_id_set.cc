/*
 * Stores eight-byte entries as words in a linear-probing table and the rest as strings. insert,
 * erase and contains choose the store by the same test, length first and then the zero word, so an
 * entry has one possible place. Every probe relies on two rules: no empty slot lies between a
 * word's home and its slot, and at least one slot is empty, or the search would not end.
 */
#include "specs/hashed_id_set.h"

#include <algorithm>
#include <cstring>

namespace tavrilo::specs {

namespace {

constexpr size_t kMinCapacity = 16;

// Entries are mostly base64 of a digest already, but any text may appear.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Fewer than 80% of the slots are ever in use, so probes stay short.
bool over_load(size_t count, size_t capacity) { return (count + 1) * 5 > capacity * 4; }

}  // namespace

HashedIdSet::HashedIdSet(const HashedIdSet& o)
    : capacity_(o.capacity_), packed_count_(o.packed_count_), zero_present_(o.zero_present_), others_(o.others_) {
  // An empty set has no table to copy. Otherwise the slots are copied as they lie, since equal
  // capacity means equal homes.
  if (capacity_ != 0) {
    slots_.reset(new uint64_t[capacity_]);
    std::memcpy(slots_.get(), o.slots_.get(), capacity_ * sizeof(uint64_t));
  }
}

HashedIdSet& HashedIdSet::operator=(const HashedIdSet& o) {
  // Copies into a temporary first, so a failed allocation leaves this set unchanged.
  if (this != &o) *this = HashedIdSet(o);
  return *this;
}

HashedIdSet::HashedIdSet(HashedIdSet&& o) noexcept
    : slots_(std::move(o.slots_)),
      capacity_(o.capacity_),
      packed_count_(o.packed_count_),
      zero_present_(o.zero_present_),
      others_(std::move(o.others_)) {
  // The source lost its table, so its capacity must drop to 0 or find_slot would index a null
  // pointer.
  o.capacity_ = 0;
  o.packed_count_ = 0;
  o.zero_present_ = false;
}

HashedIdSet& HashedIdSet::operator=(HashedIdSet&& o) noexcept {
  if (this != &o) {
    slots_ = std::move(o.slots_);
    capacity_ = o.capacity_;
    packed_count_ = o.packed_count_;
    zero_present_ = o.zero_present_;
    others_ = std::move(o.others_);
    o.capacity_ = 0;
    o.packed_count_ = 0;
    o.zero_present_ = false;
  }
  return *this;
}

uint64_t HashedIdSet::pack(std::string_view id) {
  uint64_t w = 0;
  // The first character goes into the lowest byte: "abcdefgh" becomes 0x6867666564636261. for_each
  // unpacks in the same order. The caller must pass at least eight bytes.
  for (int i = 0; i < 8; ++i) w |= static_cast<uint64_t>(static_cast<unsigned char>(id[i])) << (8 * i);
  return w;
}

// The result comes from the hash's high bits, hence the mixing: unmixed, the last characters would
// decide it. With capacity 24, a hash of 2^63 lands on slot 12.
size_t HashedIdSet::home(uint64_t word) const {
  // Maps the hash onto [0, capacity_) without needing a power of two.
  return static_cast<size_t>((static_cast<unsigned __int128>(mix(word)) * capacity_) >> 64);
}

size_t HashedIdSet::find_slot(uint64_t word) const {
  if (capacity_ == 0) return capacity_;
  for (size_t i = home(word);; i = i + 1 == capacity_ ? 0 : i + 1) {
    if (slots_[i] == word) return i;
    if (slots_[i] == 0) return capacity_;
  }
}

void HashedIdSet::grow() {
  // Capacities run 16, 24, 36, 54; the minimum also gets a table started from 0.
  const size_t next = std::max(kMinCapacity, capacity_ + capacity_ / 2);
  std::unique_ptr<uint64_t[]> old = std::move(slots_);
  const size_t old_capacity = capacity_;
  slots_.reset(new uint64_t[next]());
  capacity_ = next;
  for (size_t i = 0; i < old_capacity; ++i) {
    const uint64_t w = old[i];
    if (w == 0) continue;
    // Homes depend on the capacity, so each word is placed anew. The words are distinct, so the
    // first free slot will do.
    size_t j = home(w);
    while (slots_[j] != 0) j = j + 1 == capacity_ ? 0 : j + 1;
    slots_[j] = w;
  }
}

bool HashedIdSet::insert(std::string_view id) {
  if (id.size() != 8) return others_.emplace(id).second;
  const uint64_t w = pack(id);
  if (w == 0) {
    const bool added = !zero_present_;
    zero_present_ = true;
    return added;
  }
  if (find_slot(w) != capacity_) return false;
  // Runs after the duplicate check, so a repeated entry never grows the table. With 16 slots, 12
  // words fit and the 13th triggers growth to 24.
  if (over_load(packed_count_, capacity_)) grow();
  size_t i = home(w);
  while (slots_[i] != 0) i = i + 1 == capacity_ ? 0 : i + 1;
  slots_[i] = w;
  ++packed_count_;
  return true;
}

bool HashedIdSet::erase(std::string_view id) {
  if (id.size() != 8) return others_.erase(std::string(id)) > 0;
  const uint64_t w = pack(id);
  if (w == 0) {
    const bool had = zero_present_;
    zero_present_ = false;
    return had;
  }
  size_t hole = find_slot(w);
  if (hole == capacity_) return false;
  // Backward-shift deletion: move up every later entry of the run whose home
  // does not lie strictly between the hole and its own slot.
  size_t j = hole;
  for (;;) {
    j = j + 1 == capacity_ ? 0 : j + 1;
    const uint64_t moved = slots_[j];
    if (moved == 0) break;
    const size_t h = home(moved);
    // The second form handles wrap-around. With the hole at 14 and j at 1 in 16 slots, homes 15, 0
    // and 1 stay, while home 13 moves into the hole. Moving a word that should stay would put it
    // before its home, where find_slot misses it.
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    slots_[hole] = moved;
    hole = j;
  }
  slots_[hole] = 0;
  --packed_count_;
  return true;
}

bool HashedIdSet::contains(std::string_view id) const {
  // The empty test spares building a string when nothing has spilled.
  if (id.size() != 8) return !others_.empty() && others_.count(std::string(id)) > 0;
  const uint64_t w = pack(id);
  if (w == 0) return zero_present_;
  return find_slot(w) != capacity_;
}

void HashedIdSet::clear() {
  slots_.reset();
  capacity_ = 0;
  packed_count_ = 0;
  zero_present_ = false;
  others_.clear();
}

size_t HashedIdSet::memory_bytes() const {
  size_t bytes = capacity_ * sizeof(uint64_t);
  bytes += others_.bucket_count() * sizeof(void*);
  for (const std::string& s : others_) {
    // An estimate: strings of capacity up to 15 count as held inside their object, while capacity
    // 30 adds 31 bytes.
    bytes += sizeof(std::string) + 2 * sizeof(void*) + (s.capacity() > 15 ? s.capacity() + 1 : 0);
  }
  return bytes;
}

bool operator==(const HashedIdSet& a, const HashedIdSet& b) {
  if (a.size() != b.size() || a.zero_present_ != b.zero_present_ || a.others_ != b.others_) return false;
  // Sizes, flags and spill sets already match, so the packed counts do too and checking one
  // direction is enough. Slots can't be compared directly, as their layout depends on insertion
  // history.
  for (size_t i = 0; i < a.capacity_; ++i) {
    if (a.slots_[i] != 0 && b.find_slot(a.slots_[i]) == b.capacity_) return false;
  }
  return true;
}

}  // namespace tavrilo::specs
