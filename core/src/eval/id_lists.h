// Segment membership as the evaluator asks it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "values/user_data.h"

namespace tavrilo::eval {

// The ID lists held by the spec store, by list name.
class IdLists {
 public:
  virtual ~IdLists() = default;
  // Whether the list of that name holds the hashed ID.
  [[nodiscard]] virtual bool contains(std::string_view list_name, std::string_view hashed_id) const = 0;
};

// The form in which list files name IDs: the first eight characters of the
// base64 SHA-256 digest of the ID's bytes.
[[nodiscard]] std::string id_list_hash_id(std::string_view id);

using tavrilo::IdListLookups;

}  // namespace tavrilo::eval
