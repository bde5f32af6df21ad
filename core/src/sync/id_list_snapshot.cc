/*
 * Converts ID lists between their stored text and an in-memory snapshot, without touching a store
 * itself. Reading parses the manifest into a name-ordered map, then pairs each entry with its
 * child text and decodes that into a set of hashed IDs; the first fault ends the whole build.
 * Rendering goes the other way and sorts its output, so equal content gives equal text whatever
 * the order of the hash containers. The renderers write what they are given, and the strict checks
 * sit on the reading side.
 */
#include "sync/id_list_snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tavrilo::sync {

namespace {

// Every field may be absent or null; a key given twice fails.
struct ObjectManifestMetadata {
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> file_id;
  std::optional<uint64_t> size;
  std::optional<int64_t> creation_time;

  static constexpr std::string_view kJsonName = "ObjectManifestMetadata";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &ObjectManifestMetadata::name),
                      json::field("url", &ObjectManifestMetadata::url),
                      json::field("fileID", &ObjectManifestMetadata::file_id),
                      json::field("size", &ObjectManifestMetadata::size),
                      json::field("creationTime", &ObjectManifestMetadata::creation_time)};
  }
};

json::JsonStatus insert_entry(json::JsonIn& at, IdListSnapshotManifest& out, std::string name,
                              IdListSnapshotEntry entry) {
  // try_emplace leaves an existing entry as it is, so a repeated name, as in ["a","a"], is
  // reported instead of replacing the first. The message takes the name from the map because the
  // argument may have been moved from.
  auto [it, fresh] = out.try_emplace(std::move(name), std::move(entry));
  if (!fresh) return at.fail(fmt::format("duplicate ID-list manifest entry '{}'", it->first));
  return json::JsonStatus::Ok();
}

json::JsonStatus read_manifest(json::JsonIn& in, IdListSnapshotManifest& out) {
  json::JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind == json::JsonKind::kArray) {
    return in.read_array([&](size_t, json::JsonIn& v) -> json::JsonStatus {
      std::string name;
      TAVRILO_JSON_TRY(json::read_value(v, name));
      if (name.empty()) return v.fail("array manifest names must be non-empty strings");
      IdListSnapshotEntry entry;
      entry.metadata.name = name;
      return insert_entry(v, out, std::move(name), std::move(entry));
    });
  }
  if (kind == json::JsonKind::kObject) {
    return in.read_object([&](std::string_view key, json::JsonIn& v) -> json::JsonStatus {
      if (key.empty()) return v.fail("object manifest names must be non-empty");
      ObjectManifestMetadata md;
      TAVRILO_JSON_TRY(json::read_value(v, md));
      if (md.name && *md.name != key) {
        return v.fail(fmt::format("ID-list metadata name '{}' does not match manifest key '{}'", *md.name, key));
      }
      // The key supplies the name, and missing fields fall back to an empty URL and zeros, so
      // {"a":{}} gives list a with size 0 and no file ID. The final true is what later lets its
      // child be empty.
      IdListSnapshotEntry entry{{std::string(key), md.url.value_or(""), std::move(md.file_id), md.size.value_or(0),
                                 md.creation_time.value_or(0)},
                                true};
      return insert_entry(v, out, std::string(key), std::move(entry));
    });
  }
  return json::fail_invalid_type(in, "an array of ID-list names or an object of ID-list metadata");
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

Result<void> read_child(const std::string& name, std::string_view text, specs::HashedIdSet& ids) {
  size_t line = 0;
  size_t pos = 0;
  // The bound is <= so that the piece after a final newline is still visited: for "+AAAAAAAA\n"
  // the first round sets pos to 10, the text's size, and the second finds an empty last piece and
  // breaks. Without the newline pos becomes 10 against a size of 9 and the loop ends by itself.
  while (pos <= text.size()) {
    ++line;
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (piece.empty()) {
      if (last) break;
      return TavriloErr::DataStoreFailure(fmt::format("ID-list child '{}' line {} is empty", name, line));
    }
    if (piece[0] != '+') {
      return TavriloErr::DataStoreFailure(
          fmt::format("ID-list child '{}' line {} is not a complete-snapshot '+' record", name, line));
    }
    piece.remove_prefix(1);
    if (piece.size() != 8 || !std::all_of(piece.begin(), piece.end(), is_base64_char)) {
      return TavriloErr::DataStoreFailure(fmt::format("ID-list child '{}' line {} has an invalid hash", name, line));
    }
    if (!ids.insert(piece)) {
      return TavriloErr::DataStoreFailure(fmt::format("ID-list child '{}' contains duplicate hash records", name));
    }
  }
  return {};
}

TavriloErr ambiguous_empty(const std::string& name) {
  return TavriloErr::DataStoreFailure(
      fmt::format("Empty ID-list child for '{}' is ambiguous without object metadata", name));
}

}  // namespace

Result<IdListSnapshotManifest> parse_id_list_snapshot_manifest(std::string_view text) {
  IdListSnapshotManifest out;
  json::JsonStatus st = json::read_json_text(text, [&](json::JsonIn& in) { return read_manifest(in, out); });
  if (!st.ok()) return TavriloErr::DataStoreFailure("Invalid ID-list manifest: " + st.error().to_string());
  return out;
}

Result<eval::IdListSnapshot> build_id_lists_from_snapshot(
    std::string_view manifest_text, const std::unordered_map<std::string, std::string>& children) {
  Result<IdListSnapshotManifest> manifest = parse_id_list_snapshot_manifest(manifest_text);
  if (!manifest.ok()) return manifest.take_error();
  eval::IdListSnapshot out;
  for (auto& [name, entry] : manifest.value()) {
    auto child = children.find(name);
    if (child == children.end()) {
      return TavriloErr::DataStoreFailure(fmt::format("ID-list child is missing for manifest entry '{}'", name));
    }
    specs::IdList list{entry.metadata, {}};
    if (!child->second.empty()) {
      // A record takes ten bytes: the plus sign, eight characters and a newline. This is only a
      // size hint, and a missing last newline rounds it down by one.
      list.ids.reserve(child->second.size() / 10);
      if (Result<void> r = read_child(name, child->second, list.ids); !r.ok()) return r.take_error();
    }
    // An array manifest carries no metadata to confirm that a list is really empty, so a child
    // without IDs is refused. With object metadata the same child yields an empty list.
    if (list.ids.empty() && !entry.has_object_metadata) return ambiguous_empty(name);
    out.insert_or_assign(name, std::move(list));
  }
  return out;
}

std::string render_id_list_child(const specs::HashedIdSet& ids) {
  // Eight-byte IDs sort as big-endian words: byte order, without a string per ID.
  std::vector<uint64_t> words;
  std::vector<std::string> others;
  words.reserve(ids.size());
  ids.for_each([&](std::string_view id) {
    if (id.size() != 8) {
      others.emplace_back(id);
      return;
    }
    uint64_t w = 0;
    // The first byte ends up highest, so comparing words compares bytes from the left: "AAAAAAAB"
    // becomes 0x4141414141414142. The unsigned cast keeps a byte above 0x7f from sign-extending
    // over the bytes already shifted in.
    for (char c : id) w = (w << 8) | static_cast<unsigned char>(c);
    words.push_back(w);
  });
  std::sort(words.begin(), words.end());
  std::vector<std::string> sorted;
  // Words cannot be ordered against IDs of other lengths, so one such ID sends the whole set
  // through string sorting. read_child refuses text that holds an ID of any length but eight.
  if (!others.empty()) {
    sorted = std::move(others);
    for (uint64_t w : words) {
      std::string id(8, '\0');
      for (int i = 7; i >= 0; --i, w >>= 8) id[i] = static_cast<char>(w & 0xff);
      sorted.push_back(std::move(id));
    }
    std::sort(sorted.begin(), sorted.end());
  }
  std::string text;
  text.reserve(ids.size() * 10);
  if (sorted.empty()) {
    char line[10] = {'+', 0, 0, 0, 0, 0, 0, 0, 0, '\n'};
    for (uint64_t w : words) {
      for (int i = 8; i >= 1; --i, w >>= 8) line[i] = static_cast<char>(w & 0xff);
      text.append(line, sizeof line);
    }
  } else {
    for (const std::string& id : sorted) text.append("+").append(id).append("\n");
  }
  return text;
}

std::string render_id_list_manifest(const std::unordered_map<std::string, specs::IdListMetadata>& lists) {
  std::vector<const std::pair<const std::string, specs::IdListMetadata>*> order;
  order.reserve(lists.size());
  for (const auto& kv : lists) order.push_back(&kv);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out;
  json::JsonWriter w(&out);
  w.begin_object();
  for (const auto* kv : order) {
    const specs::IdListMetadata& m = kv->second;
    w.key(kv->first);
    w.begin_object();
    w.key("name");
    // The parser rejects a member whose name differs from its key, so m.name must equal the map
    // key for this text to read back.
    w.string(m.name);
    w.key("url");
    w.string(m.url);
    w.key("fileID");
    // A missing file ID is written as null, which the parser reads back as no value, not as an
    // empty string.
    if (m.file_id) {
      w.string(*m.file_id);
    } else {
      w.null();
    }
    w.key("size");
    w.uint(m.size);
    w.key("creationTime");
    w.int64(m.creation_time);
    w.end_object();
  }
  w.end_object();
  return out;
}

}  // namespace tavrilo::sync
