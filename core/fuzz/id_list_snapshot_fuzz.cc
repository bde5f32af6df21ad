// The ID-list snapshot readers. Input: the manifest text, then "#" and one child text per
// manifest entry in name order. A snapshot that reads must render and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/id_list_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrilo::sync;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t pos = 0;;) {
    const size_t hash = input.find('#', pos);
    parts.push_back(input.substr(pos, hash == std::string_view::npos ? std::string_view::npos : hash - pos));
    if (hash == std::string_view::npos) break;
    pos = hash + 1;
  }
  auto manifest = parse_id_list_snapshot_manifest(parts[0]);
  if (!manifest.ok()) return 0;
  std::unordered_map<std::string, std::string> children;
  size_t i = 1;
  for (const auto& entry : manifest.value()) {
    if (i < parts.size()) children.emplace(entry.first, std::string(parts[i++]));
  }
  auto built = build_id_lists_from_snapshot(parts[0], children);
  if (!built.ok()) return 0;

  std::unordered_map<std::string, tavrilo::specs::IdListMetadata> metadata;
  std::unordered_map<std::string, std::string> rendered;
  for (const auto& [name, list] : built.value()) {
    metadata.emplace(name, list.metadata);
    rendered.emplace(name, render_id_list_child(list.ids));
  }
  auto again = build_id_lists_from_snapshot(render_id_list_manifest(metadata), rendered);
  if (!again.ok() || again.value() != built.value()) std::abort();
  return 0;
}
