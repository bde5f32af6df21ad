// The ID lists a spec store holds, by list name, as segment conditions ask
// them. A published IdLists never changes: an update builds a new one that
// shares every list it did not touch.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "specs/id_list.h"
#include "values/user_data.h"

namespace tavrilo::eval {

using specs::IdList;
using specs::IdListChange;
using specs::IdListMetadata;

using IdListMetadataMap = std::unordered_map<std::string, IdListMetadata>;
using IdListChangeMap = std::unordered_map<std::string, IdListChange>;
using IdListSnapshot = std::unordered_map<std::string, IdList>;

class IdLists {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<const IdList>>;

  IdLists() = default;
  // Entries in insertion order; a repeated name keeps its last list.
  explicit IdLists(std::vector<Entry> entries);

  [[nodiscard]] const IdList* find(std::string_view name) const;
  // Whether the list of that name holds the hashed ID.
  [[nodiscard]] bool contains(std::string_view list_name, std::string_view hashed_id) const {
    const IdList* list = find(list_name);
    return list != nullptr && list->ids.contains(hashed_id);
  }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] size_t size() const { return entries_.size(); }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;
};

// The lists after one sync's changes: lists the changes do not name are
// dropped, held lists get their change applied (copied first unless the
// change leaves their entries alone), new lists are built from their change.
[[nodiscard]] std::shared_ptr<const IdLists> apply_id_list_changes(const IdLists* held, IdListChangeMap changes);

// The form in which list files name IDs: the first eight characters of the
// base64 SHA-256 digest of the ID's bytes.
[[nodiscard]] std::string id_list_hash_id(std::string_view id);

using tavrilo::IdListMemberships;

}  // namespace tavrilo::eval
