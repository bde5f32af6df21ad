// Publishes the ID lists a sync applied to the data store as a snapshot, so
// other processes can start from it instead of downloading the lists.
//
//   auto w = std::make_shared<IdListsDataStoreWriter>(store, sdk_key, cut_key);
//   Result<void> r = co_await w->publish(take_lists, manifest);  // after a successful sync
//
// Children are written first, in name order, and the manifest last, all with
// one time stamp: a reader that finds the new manifest finds its children.
// The applied lists must be exactly the manifest's, each at its cursor;
// otherwise nothing is written. A manifest already published is skipped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/err.h"
#include "eval/id_lists.h"
#include "specs/id_list.h"
#include "sync/data_store.h"
#include "sync/data_store_lifecycle.h"

namespace tavrilo::sync {

class IdListsDataStoreWriter {
 public:
  // The lists held now, read when a publication needs them.
  using TakeLists = std::function<Result<eval::IdListSnapshot>()>;

  IdListsDataStoreWriter(std::shared_ptr<DataStoreTrait> store, std::string sdk_key, bool cut_key);

  // Serialized with other publications of this writer. A failure leaves the
  // last published manifest empty, so the next sync tries again.
  asio::awaitable<Result<void>> publish(const TakeLists& take_lists, const specs::IdListsResponse& manifest);

  // Checks, renders and writes one snapshot; stops at the first failed write.
  asio::awaitable<Result<void>> write_snapshot(const eval::IdListSnapshot& lists,
                                               const std::unordered_map<std::string, specs::IdListMetadata>& manifest);

  [[nodiscard]] const std::string& manifest_key() const { return manifest_key_; }

 private:
  std::shared_ptr<DataStoreTrait> store_;
  std::string sdk_key_;
  bool cut_key_;
  std::string manifest_key_;
  std::shared_ptr<AsyncMutex> publication_ = std::make_shared<AsyncMutex>();
  std::optional<specs::IdListsResponse> last_published_;  // under publication_
};

}  // namespace tavrilo::sync
