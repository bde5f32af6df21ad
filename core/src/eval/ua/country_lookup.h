// IPv4 address to two-letter country code, over a table embedded at build
// time (cmake/modules/ua.cmake). The table lives in the process-wide slot
// COUNTRY_LOOKUP_DATA, filled by the background load (background_loaders.h).
//
// Usage (evaluator, for "ip_based" conditions with field "country"):
//   CountryLookup::Value v = CountryLookup::get_value_from_ip(user_ip);
//   switch (v.status) {
//     case CountryLookup::Status::kOk: /* v.country: "US", or none */ break;
//     case CountryLookup::Status::kNotLoaded:   /* CountryLookupNotLoaded */ break;
//     case CountryLookup::Status::kLockFailure: /* lock missed its deadline */ break;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/timed_lock.h"

namespace tavrilo::eval {

// Compact table: ascending range starts; range i covers
// [range_starts[i], range_starts[i + 1]) and has the code codes[2i], codes[2i+1]
// ("--" where no country is known).
struct CountryTableData {
  const uint32_t* range_starts;
  const char* codes;
  size_t range_count;
};

// Defined by the generated source.
[[nodiscard]] CountryTableData builtin_country_table_data();

// "a.b.c.d" (also IPv4-mapped "::ffff:a.b.c.d") to a host-order address.
[[nodiscard]] std::optional<uint32_t> parse_ipv4(std::string_view text);

class CountryLookupData {
 public:
  // Null when the data is malformed (empty, unsorted or not starting at 0).
  [[nodiscard]] static std::unique_ptr<CountryLookupData> build(CountryTableData data);
  [[nodiscard]] static std::unique_ptr<CountryLookupData> build_builtin() {
    return build(builtin_country_table_data());
  }

  // The code of the range holding the address, or none (unknown, unparsable).
  [[nodiscard]] std::optional<std::string_view> lookup(std::string_view ip) const;
  [[nodiscard]] std::optional<std::string_view> lookup_ipv4(uint32_t address) const;
  [[nodiscard]] size_t range_count() const { return data_.range_count; }

 private:
  explicit CountryLookupData(CountryTableData data) : data_(data) {}
  CountryTableData data_;
};

// The process-wide slot (COUNTRY_LOOKUP_DATA): empty until loaded, never unloaded.
struct CountryLookupSlot {
  TimedRwLock lock;
  std::unique_ptr<const CountryLookupData> data;
};
[[nodiscard]] CountryLookupSlot& country_lookup_slot();

class CountryLookup {
 public:
  enum class Status { kOk, kNotLoaded, kLockFailure };
  struct Value {
    Status status;
    std::optional<std::string_view> country;  // a static text; set only with kOk
  };
  [[nodiscard]] static Value get_value_from_ip(std::string_view ip);
};

}  // namespace tavrilo::eval
