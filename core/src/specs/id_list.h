// The records of ID-list syncing: the manifest entry of one list file, the
// held list built from it, the change a sync produces for one list, and the
// manifest itself.
//
//   IdList list = IdList::make(entry);          // holds none of the file yet
//   list.apply_update({entry, "+a1b2c3d4\n"});  // size grows by the bytes applied
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "base/err.h"
#include "json/json_reader.h"
#include "specs/hashed_id_set.h"
#include "specs/response_data.h"

namespace tavrilo::specs {

struct IdListMetadata {
  std::string name;
  std::string url;
  std::optional<std::string> file_id;
  // Manifest: the file's length. Held list: the bytes of the file applied so far.
  uint64_t size = 0;
  int64_t creation_time = 0;

  friend bool operator==(const IdListMetadata&, const IdListMetadata&) = default;
  // Whether the two entries name different generations of the file.
  [[nodiscard]] bool file_id_differs(const IdListMetadata& other) const { return file_id != other.file_id; }

  static constexpr std::string_view kJsonName = "IdListMetadata";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &IdListMetadata::name), json::field("url", &IdListMetadata::url),
                      json::field("fileID", &IdListMetadata::file_id), json::field("size", &IdListMetadata::size),
                      json::field("creationTime", &IdListMetadata::creation_time)};
  }
};

struct IdListChange {
  IdListMetadata metadata;
  // The downloaded part of the list file; none when nothing was downloaded.
  std::optional<std::string> change_text;
  // The applied size the text was cut from; none when it was not fetched by
  // offset (the list then takes it as following what it holds).
  std::optional<uint64_t> from_offset;
};

struct IdList {
  IdListMetadata metadata;
  HashedIdSet ids;

  // An empty list of that file; its size is 0 whatever the entry says.
  static IdList make(IdListMetadata metadata);
  // Applies one change in place; never fails (unusable lines are skipped,
  // an older file generation is ignored).
  void apply_update(IdListChange change);

  friend bool operator==(const IdList&, const IdList&) = default;
};

// The list file's line rules: calls on_add / on_remove with each entry.
template <class Add, class Remove>
void for_each_list_line(std::string_view text, Add&& on_add, Remove&& on_remove);

struct IdListsResponse {
  std::unordered_map<std::string, IdListMetadata> lists;

  // Reads a manifest body, all or nothing.
  [[nodiscard]] static Result<IdListsResponse> from_response_data(ResponseData* data);
  // Whether `earlier` describes exactly the files `current` describes.
  [[nodiscard]] static bool same_entries(const std::optional<IdListsResponse>& earlier,
                                         const IdListsResponse& current);
};

// ---- inline ----

namespace detail {
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace detail

template <class Add, class Remove>
void for_each_list_line(std::string_view text, Add&& on_add, Remove&& on_remove) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t b = 0, e = line.size();
    while (b < e && detail::is_blank(line[b])) ++b;
    while (e > b && detail::is_blank(line[e - 1])) --e;
    if (e - b < 2) continue;
    if (line[0] == '+') {
      on_add(line.substr(1));
    } else if (line[0] == '-') {
      on_remove(line.substr(1));
    }
  }
}

}  // namespace tavrilo::specs
