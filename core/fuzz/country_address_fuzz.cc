// The country lookup's address parser and range search over any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "eval/ua/country_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto table = tavrilo::eval::CountryLookupData::build_builtin();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto address = tavrilo::eval::parse_ipv4(text);
  // Text lookup is the address parser followed by the range search.
  auto expected = address ? table->lookup_ipv4(*address) : std::nullopt;
  if (table->lookup(text) != expected) __builtin_trap();
  return 0;
}
