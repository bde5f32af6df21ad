// A large zeroed block whose pages come in as they are first touched.
#pragma once

#include <cstddef>

namespace tavrilo::events {

// Zeroed memory for a large table read at random. Blocks of at least
// kLargePage bytes are mapped on large-page boundaries and advised to use
// large pages where the system allows: a random read of a table of many
// megabytes then rarely misses the address translation cache, and the table
// comes in with a few page faults instead of one per 4 KB. Smaller blocks
// are plain zeroed allocations. Throws std::bad_alloc when memory is short.
class ZeroedBlock {
 public:
  static constexpr size_t kLargePage = size_t{2} << 20;

  ZeroedBlock() = default;
  explicit ZeroedBlock(size_t bytes);
  ~ZeroedBlock();
  ZeroedBlock(ZeroedBlock&& o) noexcept;
  ZeroedBlock& operator=(ZeroedBlock&& o) noexcept;
  ZeroedBlock(const ZeroedBlock&) = delete;
  ZeroedBlock& operator=(const ZeroedBlock&) = delete;

  [[nodiscard]] void* data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }

 private:
  void reset() noexcept;

  void* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped at data_; 0 when data_ came from calloc
};

}  // namespace tavrilo::events
