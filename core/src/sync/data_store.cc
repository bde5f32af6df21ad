/*
 * Builds the text keys for specs and ID lists, and the fixed strings they are made from. The specs
 * and list key functions differ just in the path text they pass to data_store_key, which writes
 * the plain-text encoding; with_encoding then rewrites that segment of a finished key for another
 * encoding. Nothing here keeps state, so equal inputs give equal keys in each process.
 */
#include "sync/data_store.h"

#include "base/hashing.h"

namespace tavrilo {

namespace {

constexpr size_t kCutKeyBytes = 20;

// In UTF-8 the bytes after the first of a multi-byte character have the form 10xxxxxx, that is
// 0x80 to 0xBF.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string key_part(std::string_view sdk_key, bool cut_key) {
  if (!cut_key) return sha256_base64(sdk_key);
  if (sdk_key.size() <= kCutKeyBytes) return std::string(sdk_key);
  // Reading index 20 is in range because shorter keys returned above. If a two-byte character
  // fills bytes 19 and 20, byte 20 is a continuation, n drops to 19 and the character is left out
  // whole.
  size_t n = kCutKeyBytes;
  while (n > 0 && is_continuation(sdk_key[n])) --n;
  return std::string(sdk_key.substr(0, n));
}

}  // namespace

std::string_view request_path_text(RequestPath path) {
  switch (path) {
    case RequestPath::RulesetsV2: return "/v2/download_config_specs";
    case RequestPath::RulesetsV1: return "/v1/download_config_specs";
    case RequestPath::IdListsV1: return "/v1/get_id_lists";
    case RequestPath::IdList: return "id_list";
  }
  return "";
}

std::optional<RequestPath> request_path_from_text(std::string_view text) {
  // Matching through request_path_text keeps both directions in step; a new enum value must also
  // join this list to be found.
  for (RequestPath p : {RequestPath::RulesetsV2, RequestPath::RulesetsV1, RequestPath::IdListsV1, RequestPath::IdList}) {
    if (request_path_text(p) == text) return p;
  }
  return std::nullopt;
}

std::string_view data_store_kind_text(DataStoreKind kind) {
  switch (kind) {
    case DataStoreKind::ConfigSpecs: return "config_specs";
    case DataStoreKind::IdListSnapshot: return "id_list_snapshot";
    case DataStoreKind::IdListSnapshotWrite: return "id_list_snapshot_write";
  }
  return "";
}

std::string_view data_store_encoding_text(DataStoreEncoding encoding) {
  switch (encoding) {
    case DataStoreEncoding::PlainText: return "plain_text";
    case DataStoreEncoding::Gzip: return "gzip";
    case DataStoreEncoding::TavriloBr: return "tavrilo-br";
  }
  return "";
}

std::string data_store_key(std::string_view path_text, std::string_view sdk_key, bool cut_key) {
  std::string key = "tavrilo|";
  key.append(path_text).append("|").append(data_store_encoding_text(DataStoreEncoding::PlainText)).append("|");
  key.append(key_part(sdk_key, cut_key));
  return key;
}

std::string specs_data_store_key(std::string_view sdk_key, bool cut_key) {
  return data_store_key(request_path_text(RequestPath::RulesetsV2), sdk_key, cut_key);
}

std::string id_lists_data_store_key(std::string_view sdk_key, bool cut_key) {
  return data_store_key(request_path_text(RequestPath::IdListsV1), sdk_key, cut_key);
}

std::string id_list_data_store_key(std::string_view sdk_key, std::string_view list_name, bool cut_key) {
  std::string path(request_path_text(RequestPath::IdList));
  path.append("::").append(list_name);
  return data_store_key(path, sdk_key, cut_key);
}

std::string with_encoding(std::string_view key, DataStoreEncoding encoding) {
  std::string replacement = "|";
  replacement.append(data_store_encoding_text(encoding)).append("|");
  for (DataStoreEncoding from : {DataStoreEncoding::PlainText, DataStoreEncoding::Gzip, DataStoreEncoding::TavriloBr}) {
    std::string segment = "|";
    segment.append(data_store_encoding_text(from)).append("|");
    // Only the first encoding found is replaced. The bars belong to the match, so the list part
    // id_list::gzip is left alone: a colon, not a bar, stands before gzip.
    if (key.find(segment) == std::string_view::npos) continue;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = key.find(segment, pos)) != std::string_view::npos; pos = hit + segment.size()) {
      out.append(key.substr(pos, hit - pos)).append(replacement);
    }
    out.append(key.substr(pos));
    return out;
  }
  return std::string(key);
}

}  // namespace tavrilo
