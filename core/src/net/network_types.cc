/*
 * Edits and searches ordered name/value lists by linear scan.
 */
#include "net/network_types.h"

#include "base/ascii.h"

namespace tavrilo::net {

namespace {
}  // namespace

// The new spelling of the name is stored too; later duplicates stay.
void set_pair(Pairs& pairs, std::string name, std::string value, bool ignore_case) {
  for (auto& [k, v] : pairs) {
    if (ignore_case ? ascii_iequals(k, name) : k == name) {
      k = std::move(name);
      v = std::move(value);
      return;
    }
  }
  pairs.emplace_back(std::move(name), std::move(value));
}

// The pointer leads into pairs and may dangle once the list changes.
const std::string* find_pair(const Pairs& pairs, std::string_view name, bool ignore_case) {
  for (const auto& [k, v] : pairs)
    if (ignore_case ? ascii_iequals(k, name) : k == name) return &v;
  return nullptr;
}

}  // namespace tavrilo::net
