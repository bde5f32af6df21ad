// The secondary exposures an exposure carries until it becomes an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "eval/evaluation_types.h"

namespace tavrilo::events {

// Made from, and read like, the vector of the evaluation. Up to kInline
// entries live in the list itself: an exposure is made on the caller's
// thread and freed on the flush thread, so a heap block for a short list
// had the two threads meet on the allocator's lock for every kept exposure.
// Longer lists are held in a vector.
class SecondaryList {
 public:
  using value_type = eval::SecondaryExposure;
  using const_iterator = const value_type*;
  static constexpr size_t kInline = 2;

  SecondaryList() noexcept = default;
  // Implicit, so that a vector is assigned to a list as to the vector it was.
  SecondaryList(const std::vector<value_type>& v) {  // NOLINT(google-explicit-constructor)
    if (v.size() > kInline) {
      heap_ = v;
    } else {
      for (const value_type& e : v) ::new (slot(count_++)) value_type(e);
    }
  }
  SecondaryList(std::vector<value_type>&& v) {  // NOLINT(google-explicit-constructor)
    if (v.size() > kInline) {
      heap_ = std::move(v);
    } else {
      for (value_type& e : v) ::new (slot(count_++)) value_type(std::move(e));
    }
  }
  SecondaryList(const SecondaryList& o) : heap_(o.heap_) {
    for (; count_ < o.count_; ++count_) ::new (slot(count_)) value_type(o.at_inline(count_));
  }
  SecondaryList(SecondaryList&& o) noexcept : heap_(std::move(o.heap_)) {
    o.heap_.clear();
    for (; count_ < o.count_; ++count_) ::new (slot(count_)) value_type(std::move(o.at_inline(count_)));
    o.clear_inline();
  }
  SecondaryList& operator=(const SecondaryList& o) {
    if (this != &o) {
      SecondaryList copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  SecondaryList& operator=(SecondaryList&& o) noexcept {
    if (this != &o) {
      clear_inline();
      heap_ = std::move(o.heap_);
      o.heap_.clear();
      for (; count_ < o.count_; ++count_) ::new (slot(count_)) value_type(std::move(o.at_inline(count_)));
      o.clear_inline();
    }
    return *this;
  }
  ~SecondaryList() { clear_inline(); }

  [[nodiscard]] size_t size() const { return heap_.empty() ? count_ : heap_.size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const_iterator begin() const { return heap_.empty() ? inline_begin() : heap_.data(); }
  [[nodiscard]] const_iterator end() const { return begin() + size(); }
  [[nodiscard]] const value_type& operator[](size_t i) const { return begin()[i]; }

  [[nodiscard]] std::vector<value_type> to_vector() const& { return std::vector<value_type>(begin(), end()); }
  [[nodiscard]] std::vector<value_type> to_vector() && {
    if (!heap_.empty()) return std::move(heap_);
    std::vector<value_type> v;
    v.reserve(count_);
    for (uint32_t i = 0; i < count_; ++i) v.push_back(std::move(at_inline(i)));
    clear_inline();
    return v;
  }

 private:
  void* slot(size_t i) { return storage_ + i * sizeof(value_type); }
  value_type& at_inline(size_t i) { return *std::launder(reinterpret_cast<value_type*>(slot(i))); }
  const value_type& at_inline(size_t i) const {
    return *std::launder(reinterpret_cast<const value_type*>(storage_ + i * sizeof(value_type)));
  }
  const value_type* inline_begin() const {
    return count_ == 0 ? nullptr : std::launder(reinterpret_cast<const value_type*>(storage_));
  }
  void clear_inline() noexcept {
    for (uint32_t i = 0; i < count_; ++i) at_inline(i).~value_type();
    count_ = 0;
  }

  std::vector<value_type> heap_;  // the list when it is longer than kInline
  uint32_t count_ = 0;            // entries in storage_
  alignas(value_type) unsigned char storage_[kInline * sizeof(value_type)];
};

}  // namespace tavrilo::events
