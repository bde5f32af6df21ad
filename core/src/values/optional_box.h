#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace tavrilo {

// An optional value kept in a block of its own, so that an absent one costs
// a pointer. Reads and writes as std::optional does; copies are deep.
template <class T>
class OptionalBox {
 public:
  OptionalBox() noexcept = default;
  OptionalBox(std::nullopt_t) noexcept {}
  OptionalBox(const T& v) : p_(std::make_unique<T>(v)) {}
  OptionalBox(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  OptionalBox(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  OptionalBox(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
  OptionalBox(const OptionalBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  OptionalBox(OptionalBox&& o) noexcept = default;

  OptionalBox& operator=(const OptionalBox& o) {
    if (this != &o) assign(o.p_.get());
    return *this;
  }
  OptionalBox& operator=(OptionalBox&& o) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  OptionalBox& operator=(const T& v) {
    assign(&v);
    return *this;
  }
  OptionalBox& operator=(T&& v) {
    if (p_) {
      *p_ = std::move(v);
    } else {
      p_ = std::make_unique<T>(std::move(v));
    }
    return *this;
  }
  OptionalBox& operator=(std::optional<T>&& v) {
    if (v) return *this = std::move(*v);
    p_.reset();
    return *this;
  }
  OptionalBox& operator=(const std::optional<T>& v) {
    assign(v ? &*v : nullptr);
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }
  // The value, or null when absent.
  const T* get() const noexcept { return p_.get(); }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a.p_; }

 private:
  void assign(const T* v) {
    if (v == nullptr) {
      p_.reset();
    } else if (p_) {
      *p_ = *v;
    } else {
      p_ = std::make_unique<T>(*v);
    }
  }

  std::unique_ptr<T> p_;
};

}  // namespace tavrilo
