/*
 * Copies the applied ID lists into the data store after checking them against the remote manifest.
 * publish holds the mutex throughout, skips a manifest it has already written, and otherwise takes
 * the lists and hands them to write_snapshot, which compares, renders and reads the text back
 * before its first write. Only a fully successful run is remembered in last_published_.
 */
#include "sync/id_lists_data_store_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "sync/id_list_snapshot.h"

namespace tavrilo::sync {

namespace {

uint64_t unix_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

IdListsDataStoreWriter::IdListsDataStoreWriter(std::shared_ptr<DataStoreTrait> store, std::string sdk_key,
                                               bool cut_key)
    : store_(std::move(store)),
      sdk_key_(std::move(sdk_key)),
      cut_key_(cut_key),
      manifest_key_(id_lists_data_store_key(sdk_key_, cut_key_)) {}

asio::awaitable<Result<void>> IdListsDataStoreWriter::publish(const TakeLists& take_lists,
                                                              const specs::IdListsResponse& manifest) {
  auto guard = co_await AsyncMutex::lock(publication_);
  if (specs::IdListsResponse::same_entries(last_published_, manifest)) co_return Result<void>{};
  // Forgotten before any work, because a failed run may already have replaced some children. If
  // the remote then returned to the earlier manifest, a kept copy would make the check above skip
  // the rewrite.
  last_published_.reset();
  Result<eval::IdListSnapshot> lists = take_lists();
  if (!lists.ok()) co_return lists.take_error();
  Result<void> written = co_await write_snapshot(lists.value(), manifest.lists);
  if (written.ok()) last_published_ = manifest;
  co_return written;
}

asio::awaitable<Result<void>> IdListsDataStoreWriter::write_snapshot(
    const eval::IdListSnapshot& lists, const std::unordered_map<std::string, specs::IdListMetadata>& manifest) {
  const uint64_t stamp = unix_now_ms();
  // Equal counts, together with the lookup of every manifest name below, prove that both maps hold
  // the same names.
  if (lists.size() != manifest.size()) {
    co_return TavriloErr::DataStoreFailure("ID-list snapshot is incomplete; skipping DataStore write");
  }
  std::vector<std::string> names;
  names.reserve(manifest.size());
  for (const auto& kv : manifest) names.push_back(kv.first);
  std::sort(names.begin(), names.end());

  std::unordered_map<std::string, std::string> children;
  for (const std::string& name : names) {
    auto applied = lists.find(name);
    if (applied == lists.end()) {
      co_return TavriloErr::DataStoreFailure(fmt::format("ID-list '{}' is missing from the applied snapshot", name));
    }
    const specs::IdListMetadata& want = manifest.at(name);
    const specs::IdListMetadata& have = applied->second.metadata;
    // A list still catching up, say 300 bytes applied of 500, would pair a manifest with a child
    // that holds less than it states. The URL is not compared.
    if (have.size != want.size || have.file_id != want.file_id || have.creation_time != want.creation_time) {
      co_return TavriloErr::DataStoreFailure(
          fmt::format("ID-list '{}' has not reached the remote manifest cursor", name));
    }
    children.emplace(name, render_id_list_child(applied->second.ids));
  }
  const std::string manifest_text = render_id_list_manifest(manifest);
  // What other processes will read must read back here first.
  if (Result<eval::IdListSnapshot> check = build_id_lists_from_snapshot(manifest_text, children); !check.ok()) {
    co_return check.take_error();
  }
  for (const std::string& name : names) {
    auto child = children.find(name);
    Result<void> r =
        co_await store_->set(id_list_data_store_key(sdk_key_, name, cut_key_), std::move(child->second), stamp);
    if (!r.ok()) co_return r;
  }
  // Reached only when each child was written. After a failed child the stored manifest is left
  // alone, while children written before it keep their new text.
  co_return co_await store_->set(manifest_key_, manifest_text, stamp);
}

}  // namespace tavrilo::sync
