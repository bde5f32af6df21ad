// The boxes of the native users this module wrapped in one environment, kept in slabs of its
// own. Every module that wraps objects shares Node-API's one wrap slot, so a pointer unwrapped
// from an object is taken as a user only when it is a live box of these slabs: anything else is
// refused without memory that is not ours being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrilo/user.h"

namespace tavrilo::napi {

class UserRegistry {
 public:
  // Held by the module's data until release(), and by every live box.
  static UserRegistry* create() { return new UserRegistry(); }

  // A new box holding `user`.
  TavriloUser* add(TavriloUser user);
  // The user boxed at `p`, or null when `p` is not a live box of this registry.
  TavriloUser* find(const void* p) const;
  // A box's number, fixed for its life; at() gives the live box of a number, or null.
  [[nodiscard]] static uint32_t index_of(const TavriloUser* user);
  TavriloUser* at(uint32_t index) const;
  // Destroys the user and frees its box; the last holder deletes the registry.
  void remove(TavriloUser* user);
  // Called when the module's data goes; boxes finalized later still find the registry.
  void release();

 private:
  struct Slot {
    alignas(TavriloUser) unsigned char storage[sizeof(TavriloUser)];  // first: a box is its slot
    Slot* next_free = nullptr;
    uint32_t index = 0;
    bool live = false;
  };
  static constexpr size_t kSlabSlots = 1024;

  UserRegistry() = default;
  ~UserRegistry();
  void grow();

  std::vector<Slot*> slabs_;  // sorted by address
  std::vector<Slot*> numbered_;  // in the order they were made: box i is numbered_[i / kSlabSlots]
  Slot* free_ = nullptr;
  size_t live_ = 0;
  bool held_by_module_ = true;
};

}  // namespace tavrilo::napi
