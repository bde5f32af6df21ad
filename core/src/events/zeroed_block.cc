/*
 * Obtains zeroed memory from mmap on a 2 MiB boundary or from calloc, and releases it by the same
 * route. mapped_ records which route was taken, so reset() reads it before freeing and moves carry
 * it along. A failed mapping falls through to calloc, and only a failed calloc throws.
 */
#include "events/zeroed_block.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tavrilo::events {

ZeroedBlock::ZeroedBlock(size_t bytes) : size_(bytes) {
  if (bytes == 0) return;
#if defined(__linux__)
  if (bytes >= kLargePage) {
    const size_t len = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    // Map one large page more than needed and trim both ends to a boundary.
    void* raw = ::mmap(nullptr, len + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
      // Rounds start up to a boundary; the mask works because kLargePage is a power of two. With
      // start 1 MiB past a boundary, 1 MiB is cut in front and 1 MiB behind, leaving exactly len
      // bytes.
      const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
      if (aligned > start) ::munmap(raw, aligned - start);
      const size_t tail = (start + len + kLargePage) - (aligned + len);
      if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + len), tail);
      data_ = reinterpret_cast<void*>(aligned);
      mapped_ = len;
      (void)::madvise(data_, mapped_, MADV_HUGEPAGE);  // advice only: small pages still work
      return;
    }
  }
#endif
  data_ = std::calloc(bytes, 1);
  if (data_ == nullptr) {
    size_ = 0;
    throw std::bad_alloc();
  }
}

ZeroedBlock::~ZeroedBlock() { reset(); }

// Emptying o keeps its destructor from releasing the same memory.
ZeroedBlock::ZeroedBlock(ZeroedBlock&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), mapped_(std::exchange(o.mapped_, 0)) {}

ZeroedBlock& ZeroedBlock::operator=(ZeroedBlock&& o) noexcept {
  if (this != &o) {
    reset();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    mapped_ = std::exchange(o.mapped_, 0);
  }
  return *this;
}

void ZeroedBlock::reset() noexcept {
  if (data_ == nullptr) return;
#if defined(__linux__)
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
#else
  std::free(data_);
#endif
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace tavrilo::events
