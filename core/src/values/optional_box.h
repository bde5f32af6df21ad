#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

namespace tavrilo {

// Spare bytes at the end of a block that someone else owns and frees (a
// user's record), handed out in order to values that then live and die with
// that block.
class PlacedRoom {
 public:
  static constexpr size_t kAlign = alignof(void*);

  PlacedRoom() = default;
  PlacedRoom(void* start, size_t size) : next_(static_cast<std::byte*>(start)), end_(next_ + size) {}

  // Bytes that `count` values of type T take here.
  template <class T>
  static constexpr size_t bytes_for(size_t count = 1) {
    static_assert(alignof(T) <= kAlign);
    return count * ((sizeof(T) + kAlign - 1) & ~(kAlign - 1));
  }
  // Room for `count` values of type T, or null when too little is left.
  template <class T>
  void* take(size_t count = 1) {
    const size_t n = bytes_for<T>(count);
    if (static_cast<size_t>(end_ - next_) < n) return nullptr;
    return std::exchange(next_, next_ + n);
  }

 private:
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
};

// An optional value kept in a block of its own, so that an absent one costs
// a pointer, or placed in a PlacedRoom. Reads and writes as std::optional
// does; copies are deep and always get a block of their own, and so does a
// placed value moved into another box, so no box outlives the block its value
// sits in.
template <class T>
class OptionalBox {
 public:
  OptionalBox() noexcept = default;
  OptionalBox(std::nullopt_t) noexcept {}
  OptionalBox(const T& v) : bits_(own(new T(v))) {}
  OptionalBox(T&& v) : bits_(own(new T(std::move(v)))) {}
  OptionalBox(const std::optional<T>& v) : bits_(v ? own(new T(*v)) : 0) {}
  OptionalBox(std::optional<T>&& v) : bits_(v ? own(new T(std::move(*v))) : 0) {}
  OptionalBox(const OptionalBox& o) : bits_(o ? own(new T(*o)) : 0) {}
  OptionalBox(OptionalBox&& o) noexcept : bits_(o.hand_over()) {}
  ~OptionalBox() { reset(); }

  OptionalBox& operator=(const OptionalBox& o) {
    if (this != &o) assign(o.get());
    return *this;
  }
  OptionalBox& operator=(OptionalBox&& o) noexcept {
    if (this != &o) {
      reset();
      bits_ = o.hand_over();
    }
    return *this;
  }
  OptionalBox& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalBox& operator=(const T& v) {
    assign(&v);
    return *this;
  }
  OptionalBox& operator=(T&& v) {
    if (T* p = ptr()) {
      *p = std::move(v);
    } else {
      bits_ = own(new T(std::move(v)));
    }
    return *this;
  }
  OptionalBox& operator=(std::optional<T>&& v) {
    if (v) return *this = std::move(*v);
    reset();
    return *this;
  }
  OptionalBox& operator=(const std::optional<T>& v) {
    assign(v ? &*v : nullptr);
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    T* p = new T(std::forward<Args>(args)...);
    bits_ = own(p);
    return *p;
  }
  // As emplace, but in `room` when it has space left.
  template <class... Args>
  T& emplace_in(PlacedRoom& room, Args&&... args) {
    reset();
    void* at = room.take<T>();
    if (at == nullptr) return emplace(std::forward<Args>(args)...);
    T* p = new (at) T(std::forward<Args>(args)...);
    bits_ = reinterpret_cast<uintptr_t>(p) | kPlaced;
    return *p;
  }
  void reset() noexcept {
    T* p = ptr();
    if (p == nullptr) return;
    if (bits_ & kPlaced) {
      p->~T();
    } else {
      delete p;
    }
    bits_ = 0;
  }

  bool has_value() const noexcept { return bits_ != 0; }
  explicit operator bool() const noexcept { return bits_ != 0; }
  T& operator*() noexcept { return *ptr(); }
  const T& operator*() const noexcept { return *ptr(); }
  T* operator->() noexcept { return ptr(); }
  const T* operator->() const noexcept { return ptr(); }
  // The value, or null when absent.
  const T* get() const noexcept { return ptr(); }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
  }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a; }

 private:
  static_assert(alignof(T) >= 2, "the low bit of the pointer marks a placed value");
  static constexpr uintptr_t kPlaced = 1;

  static uintptr_t own(T* p) noexcept { return reinterpret_cast<uintptr_t>(p); }
  T* ptr() const noexcept { return reinterpret_cast<T*>(bits_ & ~kPlaced); }

  // The value for a box taking it over; this box is left empty. A placed
  // value moves into a block of its own (only running out of memory fails
  // that, and ends the process).
  uintptr_t hand_over() noexcept {
    const uintptr_t b = std::exchange(bits_, 0);
    if (!(b & kPlaced)) return b;
    T* placed = reinterpret_cast<T*>(b & ~kPlaced);
    T* moved = new T(std::move(*placed));
    placed->~T();
    return own(moved);
  }

  void assign(const T* v) {
    if (v == nullptr) {
      reset();
    } else if (T* p = ptr()) {
      *p = *v;
    } else {
      bits_ = own(new T(*v));
    }
  }

  uintptr_t bits_ = 0;
};

}  // namespace tavrilo
