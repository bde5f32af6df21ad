#include "net/network_types.h"

namespace tavrilo::net {

namespace {
bool eq_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

void set_pair(Pairs& pairs, std::string name, std::string value, bool ignore_case) {
  for (auto& [k, v] : pairs) {
    if (ignore_case ? eq_ascii_ci(k, name) : k == name) {
      k = std::move(name);
      v = std::move(value);
      return;
    }
  }
  pairs.emplace_back(std::move(name), std::move(value));
}

const std::string* find_pair(const Pairs& pairs, std::string_view name, bool ignore_case) {
  for (const auto& [k, v] : pairs)
    if (ignore_case ? eq_ascii_ci(k, name) : k == name) return &v;
  return nullptr;
}

}  // namespace tavrilo::net
