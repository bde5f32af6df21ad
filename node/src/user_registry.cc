#include "user_registry.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tavrilo::napi {

UserRegistry::~UserRegistry() {
  for (Slot* slab : slabs_) delete[] slab;
}

void UserRegistry::grow() {
  Slot* slab = new Slot[kSlabSlots];
  auto at = std::upper_bound(slabs_.begin(), slabs_.end(), slab, [](const Slot* a, const Slot* b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
  });
  slabs_.insert(at, slab);
  const auto first = static_cast<uint32_t>(numbered_.size() * kSlabSlots);
  numbered_.push_back(slab);
  for (size_t i = kSlabSlots; i-- > 0;) {
    slab[i].index = first + static_cast<uint32_t>(i);
    slab[i].next_free = free_;
    free_ = &slab[i];
  }
}

TavriloUser* UserRegistry::add(TavriloUser user) {
  if (free_ == nullptr) grow();
  Slot* slot = free_;
  free_ = slot->next_free;
  auto* boxed = new (slot->storage) TavriloUser(std::move(user));
  slot->live = true;
  ++live_;
  return boxed;
}

TavriloUser* UserRegistry::find(const void* p) const {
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
  return std::launder(reinterpret_cast<TavriloUser*>(slot->storage));
}

uint32_t UserRegistry::index_of(const TavriloUser* user) { return reinterpret_cast<const Slot*>(user)->index; }

TavriloUser* UserRegistry::at(uint32_t index) const {
  if (index / kSlabSlots >= numbered_.size()) return nullptr;
  Slot* slot = &numbered_[index / kSlabSlots][index % kSlabSlots];
  if (!slot->live) return nullptr;
  return std::launder(reinterpret_cast<TavriloUser*>(slot->storage));
}

void UserRegistry::remove(TavriloUser* user) {
  user->~TavriloUser();
  auto* slot = reinterpret_cast<Slot*>(user);
  slot->live = false;
  slot->next_free = free_;
  free_ = slot;
  if (--live_ == 0 && !held_by_module_) delete this;
}

void UserRegistry::release() {
  held_by_module_ = false;
  if (live_ == 0) delete this;
}

}  // namespace tavrilo::napi
