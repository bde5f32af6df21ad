// The ID-list snapshot a data store holds: one manifest value naming the
// lists and one child value per list with its hashed IDs, one "+" record a
// line. Writers and readers of every process sharing a store must agree on it.
//
//   Result<IdListSnapshotManifest> m = parse_id_list_snapshot_manifest(manifest_text);
//   Result<eval::IdListSnapshot> lists = build_id_lists_from_snapshot(manifest_text, children);
//
// The manifest is a JSON array of names (no metadata) or an object of name to
// metadata ({name, url, fileID, size, creationTime}, or those five as an
// array). Both functions are pure; every failure is a DataStoreFailure.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/err.h"
#include "eval/id_lists.h"
#include "specs/id_list.h"

namespace tavrilo::sync {

struct IdListSnapshotEntry {
  specs::IdListMetadata metadata;
  // Object-form entries carry metadata; only they make an empty child a valid empty list.
  bool has_object_metadata = false;
};

using IdListSnapshotManifest = std::map<std::string, IdListSnapshotEntry>;

// "Invalid ID-list manifest: {reason} at line L column C" on any fault.
[[nodiscard]] Result<IdListSnapshotManifest> parse_id_list_snapshot_manifest(std::string_view text);

// One list per manifest entry, from the child of the same name; children the
// manifest does not name are ignored. Strict: a missing child, an empty line,
// a record that is not "+" and eight base64 characters, or a repeated ID fails.
[[nodiscard]] Result<eval::IdListSnapshot> build_id_lists_from_snapshot(
    std::string_view manifest_text, const std::unordered_map<std::string, std::string>& children);

// The child text of a list: its IDs in ascending byte order, "+" ID "\n" each.
[[nodiscard]] std::string render_id_list_child(const specs::HashedIdSet& ids);

// The object-form manifest text: compact JSON, members in name order.
[[nodiscard]] std::string render_id_list_manifest(const std::unordered_map<std::string, specs::IdListMetadata>& lists);

}  // namespace tavrilo::sync
