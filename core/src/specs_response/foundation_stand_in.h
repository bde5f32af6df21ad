// The foundation's value types as the specs model uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "evaluation/dynamic_value.h"
#include "interned_string.h"
#include "json/json_tree.h"
#include "output_logger.h"

namespace tavrilo {

using ordered_json = nlohmann::ordered_json;

inline uint64_t stand_in_hash(std::string_view s) { return InternedStore::hash_str(s); }

inline std::optional<int64_t> stand_in_parse_datetime(std::string_view s, bool rfc3339) {
  return rfc3339 ? parse_rfc3339_ms(s) : parse_naive_datetime_ms(s);
}

}  // namespace tavrilo
