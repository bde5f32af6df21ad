// Boxes of native records that this module wraps in one environment, kept in slabs of its own.
// Every module that wraps objects shares Node-API's one wrap slot, so a pointer unwrapped from
// an object is taken as a record of this kind only when it is a live box of these slabs:
// anything else is refused without memory that is not ours being read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace tavrilo::napi {

template <class T>
class BoxRegistry {
 public:
  // Held by the module's data until release(), and by every live box.
  static BoxRegistry* create() { return new BoxRegistry(); }

  // A new box holding `value`.
  T* add(T value) { return emplace(std::move(value)); }
  // A new box holding T(args...), for records that cannot move.
  template <class... Args>
  T* emplace(Args&&... args) {
    if (free_ == nullptr) grow();
    Slot* slot = free_;
    free_ = slot->next_free;
    T* boxed = new (slot->storage) T(std::forward<Args>(args)...);
    slot->live = true;
    slot->held = false;
    ++live_;
    return boxed;
  }
  // The record boxed at `p`, or null when `p` is not a live box of this registry.
  T* find(const void* p) const {
    const auto address = reinterpret_cast<uintptr_t>(p);
    auto after = std::upper_bound(slabs_.begin(), slabs_.end(), address, [](uintptr_t a, const Slot* slab) {
      return a < reinterpret_cast<uintptr_t>(slab);
    });
    if (after == slabs_.begin()) return nullptr;
    Slot* slab = *(after - 1);
    const uintptr_t offset = address - reinterpret_cast<uintptr_t>(slab);
    if (offset >= kSlabSlots * sizeof(Slot) || offset % sizeof(Slot) != 0) return nullptr;
    Slot* slot = &slab[offset / sizeof(Slot)];
    if (!slot->live) return nullptr;
    return std::launder(reinterpret_cast<T*>(slot->storage));
  }
  // A box's number, fixed for its life; at() gives the live box of a number, or null.
  [[nodiscard]] static uint32_t index_of(const T* value) { return reinterpret_cast<const Slot*>(value)->index; }
  T* at(uint32_t index) const {
    if (index / kSlabSlots >= numbered_.size()) return nullptr;
    Slot* slot = &numbered_[index / kSlabSlots][index % kSlabSlots];
    if (!slot->live) return nullptr;
    return std::launder(reinterpret_cast<T*>(slot->storage));
  }
  // Destroys the record and frees its box; the last holder deletes the registry.
  void remove(T* value);
  // Marks a box whose object no finalizer of ours watches: JavaScript learns of its collection
  // and frees it by number (remove_held), and whatever is left goes at release().
  void hold(T* value) { reinterpret_cast<Slot*>(value)->held = true; }
  // Frees the held box `index`; false when no such box lives, so a number is freed at most once.
  bool remove_held(uint32_t index) {
    T* value = at(index);
    if (value == nullptr || !reinterpret_cast<Slot*>(value)->held) return false;
    remove(value);
    return true;
  }
  // Called when the module's data goes. Held boxes go with it, since their objects can no longer
  // be collected into a free; boxes finalized later still find the registry.
  void release() {
    held_by_module_ = false;
    for (Slot* slab : slabs_) {
      for (size_t i = 0; i < kSlabSlots; ++i) {
        Slot& slot = slab[i];
        if (!slot.live || !slot.held) continue;
        std::launder(reinterpret_cast<T*>(slot.storage))->~T();
        slot.live = false;
        slot.held = false;
        --live_;
      }
    }
    if (live_ == 0) delete this;
  }

 private:
  struct Slot {
    alignas(T) unsigned char storage[sizeof(T)];  // first: a box is its slot
    Slot* next_free = nullptr;
    uint32_t index = 0;
    bool live = false;
    bool held = false;
  };
  static constexpr size_t kSlabSlots = 1024;

  BoxRegistry() = default;
  ~BoxRegistry() {
    for (Slot* slab : slabs_) delete[] slab;
  }
  void grow() {
    Slot* slab = new Slot[kSlabSlots];
    auto place = std::upper_bound(slabs_.begin(), slabs_.end(), slab, [](const Slot* a, const Slot* b) {
      return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
    slabs_.insert(place, slab);
    const auto first = static_cast<uint32_t>(numbered_.size() * kSlabSlots);
    numbered_.push_back(slab);
    for (size_t i = kSlabSlots; i-- > 0;) {
      slab[i].index = first + static_cast<uint32_t>(i);
      slab[i].next_free = free_;
      free_ = &slab[i];
    }
  }

  std::vector<Slot*> slabs_;  // sorted by address
  std::vector<Slot*> numbered_;  // in the order they were made: box i is numbered_[i / kSlabSlots]
  Slot* free_ = nullptr;
  size_t live_ = 0;
  bool held_by_module_ = true;
};

// Out of the class, so that the deletion of the registry is not inlined into loops of callers.
template <class T>
void BoxRegistry<T>::remove(T* value) {
  value->~T();
  auto* slot = reinterpret_cast<Slot*>(value);
  slot->live = false;
  slot->held = false;
  slot->next_free = free_;
  free_ = slot;
  if (--live_ == 0 && !held_by_module_) delete this;
}

}  // namespace tavrilo::napi
