/*
 * Parses IPv4 text to a number and finds its country by binary search over sorted range starts. A
 * query takes the slot's read lock, then parses, then searches. The search relies on what build
 * checks: starts rise strictly from 0, so every address falls in some range. The returned code is
 * a view into the table's own text, so it stays usable after the lock is released.
 */
#include "eval/ua/country_lookup.h"

#include <algorithm>

#include "base/ascii.h"

namespace tavrilo::eval {

namespace {

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}


}  // namespace

std::optional<uint32_t> parse_ipv4(std::string_view text) {
  text = trim_space(text);
  if (text.size() > 7 && ascii_equals_lower(text.substr(0, 7), "::ffff:")) text.remove_prefix(7);
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      // Stopping at a fourth digit keeps the value at 999 or less, so it cannot overflow before
      // the range test.
      if (digits == 3) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
      ++digits;
    }
    // Leading zeros are refused: "010" reads as octal in some tools.
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::unique_ptr<CountryLookupData> CountryLookupData::build(CountryTableData data) {
  if (data.range_count == 0 || data.range_starts == nullptr || data.codes == nullptr ||
      data.range_starts[0] != 0)
    return nullptr;
  for (size_t i = 1; i < data.range_count; ++i)
    if (data.range_starts[i] <= data.range_starts[i - 1]) return nullptr;
  return std::unique_ptr<CountryLookupData>(new CountryLookupData(data));
}

std::optional<std::string_view> CountryLookupData::lookup_ipv4(uint32_t address) const {
  const uint32_t* end = data_.range_starts + data_.range_count;
  // Finds the first start above the address; the range before it holds the address. With starts 0,
  // 100 and 200, address 150 stops at index 2 and gives range 1, while 200 reaches the end and
  // gives range 2.
  const uint32_t* it = std::upper_bound(data_.range_starts, end, address);
  size_t i = static_cast<size_t>(it - data_.range_starts) - 1;  // starts[0] == 0
  std::string_view code(data_.codes + 2 * i, 2);
  if (code == "--") return std::nullopt;
  return code;
}

std::optional<std::string_view> CountryLookupData::lookup(std::string_view ip) const {
  std::optional<uint32_t> address = parse_ipv4(ip);
  if (!address) return std::nullopt;
  return lookup_ipv4(*address);
}

CountryLookupSlot& country_lookup_slot() {
  static CountryLookupSlot slot;
  return slot;
}

CountryLookup::Value CountryLookup::get_value_from_ip(std::string_view ip) {
  CountryLookupSlot& slot = country_lookup_slot();
  auto guard = read_lock_with_timeout(slot.lock);
  if (!guard) return {Status::kLockFailure, std::nullopt};
  if (!slot.data) return {Status::kNotLoaded, std::nullopt};
  // An address that does not parse also reports kOk, with no country.
  return {Status::kOk, slot.data->lookup(ip)};
}

}  // namespace tavrilo::eval
