/*
 * Keeps shared specs under interned names, hashing each name's stored hash again with two random
 * keys drawn when a map is default-constructed. Text lookups wrap the text in a temporary name and
 * probe the same table. The find functions lend pointers into the map or its specs, while get
 * returns a share that keeps the spec alive.
 */
#include <random>

#include "specs/records.h"

namespace tavrilo::specs {
namespace {

inline uint64_t fold(uint64_t x, uint64_t y) {
  unsigned __int128 p = (unsigned __int128)x * y;
  return uint64_t(p) ^ uint64_t(p >> 64);
}

uint64_t random_key() {
  thread_local std::mt19937_64 rng(std::random_device{}());
  return rng();
}


}  // namespace

size_t SpecsHashMap::Hasher::operator()(const InternedString& s) const {
  uint64_t b = fold(k1 ^ s.hash(), 0x5851f42d4c957f2dull);
  uint64_t h = fold(b, k0);
  // The low six bits of b choose a left rotation; r = 0 is handled apart because shifting 64 bits
  // by 64 is undefined.
  unsigned r = unsigned(b & 63);
  return size_t(r ? (h << r) | (h >> (64 - r)) : h);
}

SpecsHashMap::SpecsHashMap() : map_(0, Hasher{random_key(), random_key()}) {}

std::shared_ptr<const Spec> SpecsHashMap::insert(InternedString name, std::shared_ptr<const Spec> spec) {
  // Copies spec, so the argument is still there to replace the value when the name exists.
  auto [it, inserted] = map_.try_emplace(std::move(name), spec);
  if (inserted) return nullptr;
  std::shared_ptr<const Spec> old = std::move(it->second);
  it->second = std::move(spec);
  return old;
}

const Spec* SpecsHashMap::find(const InternedString& name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second.get();
}

// A probe that borrows the caller's text: it never outlives the lookup.
const Spec* SpecsHashMap::find(std::string_view name) const { return find(InternedString::from_static(name)); }

const InternedString* SpecsHashMap::find_name(std::string_view name) const {
  auto it = map_.find(InternedString::from_static(name));
  return it == map_.end() ? nullptr : &it->first;
}

const SpecsHashMap::Map::value_type* SpecsHashMap::find_entry(std::string_view name) const {
  auto it = map_.find(InternedString::from_static(name));
  return it == map_.end() ? nullptr : &*it;
}

// A missing name gives an empty pointer.
std::shared_ptr<const Spec> SpecsHashMap::get(const InternedString& name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<const Spec> SpecsHashMap::get(std::string_view name) const {
  return get(InternedString::from_static(name));
}

}  // namespace tavrilo::specs
