// The entries of one ID list. Entries of exactly eight bytes (the hashed-ID
// form list files use) are packed into 64-bit words in an open-addressing
// table, about 11 bytes each; any other entry goes to a plain string set.
//
//   HashedIdSet ids;
//   ids.insert("abcdefgh");
//   ids.contains("abcdefgh");  // true
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tavrilo::specs {

class HashedIdSet {
 public:
  HashedIdSet() = default;
  HashedIdSet(const HashedIdSet& o);
  HashedIdSet& operator=(const HashedIdSet& o);
  HashedIdSet(HashedIdSet&& o) noexcept;
  HashedIdSet& operator=(HashedIdSet&& o) noexcept;
  ~HashedIdSet() = default;

  // Each returns whether the set changed.
  bool insert(std::string_view id);
  bool erase(std::string_view id);
  [[nodiscard]] bool contains(std::string_view id) const;

  [[nodiscard]] size_t size() const { return packed_count_ + (zero_present_ ? 1 : 0) + others_.size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  void clear();
  // Heap bytes held by the entries (table, spill set and its strings).
  [[nodiscard]] size_t memory_bytes() const;

  // Calls fn(std::string_view) for every entry, in no particular order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    char buf[8];
    auto unpack = [&](uint64_t w) {
      for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(w >> (8 * i));
      fn(std::string_view(buf, 8));
    };
    if (zero_present_) unpack(0);
    for (size_t i = 0; i < capacity_; ++i) {
      if (slots_[i] != 0) unpack(slots_[i]);
    }
    for (const std::string& s : others_) fn(std::string_view(s));
  }

  friend bool operator==(const HashedIdSet& a, const HashedIdSet& b);

 private:
  static uint64_t pack(std::string_view id);
  size_t home(uint64_t word) const;
  size_t find_slot(uint64_t word) const;  // capacity_ when absent
  void grow();

  // Word 0 marks an empty slot; the all-zero entry is kept in zero_present_.
  std::unique_ptr<uint64_t[]> slots_;
  size_t capacity_ = 0;
  size_t packed_count_ = 0;
  bool zero_present_ = false;
  std::unordered_set<std::string> others_;
};

}  // namespace tavrilo::specs
