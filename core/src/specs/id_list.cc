/*
 * Reads the manifest of list files and applies downloaded changes to a held list. The manifest
 * path fills a map through ReadManifest and hands it out once the whole body has parsed. On the
 * held side, metadata.size is the file offset reached so far, and apply_update checks it against
 * each change's from_offset to decide whether the text continues the list.
 */
#include "specs/id_list.h"

#include <utility>

namespace tavrilo::specs {

namespace {

constexpr const char* kManifestType = "IdListsResponse";

struct ReadManifest {
  std::unordered_map<std::string, IdListMetadata>* out;
  json::JsonStatus operator()(json::JsonIn& in) const {
    return json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
      IdListMetadata entry;
      TAVRILO_JSON_TRY(json::read_value(value, entry));
      // A name that appears twice keeps its last entry.
      out->insert_or_assign(std::string(key), std::move(entry));
      return json::JsonStatus::Ok();
    });
  }
};

// A body that cannot be read gives its I/O error; bad JSON the reader's.
Result<void> read_manifest_body(ResponseData& data, std::unordered_map<std::string, IdListMetadata>& out) {
  ReadManifest reader{&out};
  // Starts from the beginning even if the body has been read before.
  if (auto r = data.body().rewind(); !r.ok()) return TavriloErr::SerializationError(r.error().message);
  json::JsonStatus st;
  std::string scratch;
  if (auto padded = data.body().padded_bytes()) {
    st = json::read_json_padded_view(padded->data, padded->size, padded->capacity, reader);
  } else {
    auto n = data.body().read_to_end(scratch);
    if (!n.ok()) return TavriloErr::SerializationError(n.error().message);
    st = json::read_json_padded(scratch, reader);
  }
  if (!st.ok()) return TavriloErr::JsonParseError("ResponseData", st.error().to_string());
  return {};
}

}  // namespace

IdList IdList::make(IdListMetadata metadata) {
  IdList list;
  list.metadata = std::move(metadata);
  list.metadata.size = 0;
  return list;
}

void IdList::apply_update(IdListChange change) {
  if (change.metadata.file_id_differs(metadata)) {
    // An older generation is dropped with its text. One with an equal creation time but another
    // file ID still replaces the list.
    if (change.metadata.creation_time < metadata.creation_time) return;
    metadata = std::move(change.metadata);
    metadata.size = 0;
    ids.clear();
  } else {
    // The incoming size is the manifest's file length, so the applied count is carried over it.
    const uint64_t held = metadata.size;
    metadata = std::move(change.metadata);
    metadata.size = held;
  }
  if (!change.change_text) return;
  if (change.from_offset) {
    // A whole file rebuilds the list; bytes cut from another offset than the
    // one held were fetched against another state (a racing sync applied
    // them already, or they start past a gap) and are dropped.
    if (*change.from_offset == 0) {
      metadata.size = 0;
      ids.clear();
    } else if (*change.from_offset != metadata.size) {
      // With 40 bytes held, text cut from 40 is applied and text cut from 30 or 50 is not. The
      // metadata taken over above stays.
      return;
    }
  }
  // Lines take effect in file order, so "+x" followed by "-x" leaves x out.
  for_each_list_line(
      *change.change_text, [&](std::string_view id) { ids.insert(id); },
      [&](std::string_view id) { ids.erase(id); });
  // Counts every byte, skipped lines included, because size is an offset into the file:
  // "+a1b2c3d4\n" adds 10.
  metadata.size += change.change_text->size();
}

Result<IdListsResponse> IdListsResponse::from_response_data(ResponseData* data) {
  if (data == nullptr) return TavriloErr::JsonParseError(kManifestType, "No ID List results from network");
  IdListsResponse out;
  Result<void> r = read_manifest_body(*data, out.lists);
  if (!r.ok()) return TavriloErr::JsonParseError(kManifestType, "Failed to parse JSON: " + r.error().to_string());
  return out;
}

bool IdListsResponse::same_entries(const std::optional<IdListsResponse>& earlier, const IdListsResponse& current) {
  // With equal counts, finding each earlier entry in `current` proves the maps equal. No earlier
  // manifest counts as a difference.
  if (!earlier || earlier->lists.size() != current.lists.size()) return false;
  for (const auto& [name, entry] : earlier->lists) {
    auto it = current.lists.find(name);
    if (it == current.lists.end() || !(it->second == entry)) return false;
  }
  return true;
}

}  // namespace tavrilo::specs
