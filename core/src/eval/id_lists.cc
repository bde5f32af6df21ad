/*
 * Builds an ordered, name-indexed set of ID lists and derives the next set from the held one plus
 * a sync's changes. The held set is only read. Names it already has come first in their old order,
 * then new names in the change map's unspecified order.
 */
#include "eval/id_lists.h"

#include "base/hashing.h"

namespace tavrilo::eval {

IdLists::IdLists(std::vector<Entry> entries) {
  entries_.reserve(entries.size());
  for (Entry& e : entries) {
    // The index is the slot the entry will take, so it is read before the push_back. Names a, b, a
    // give a=0 and b=1, and the third entry replaces the list in slot 0.
    auto [it, fresh] = index_.try_emplace(e.first, entries_.size());
    if (fresh) {
      entries_.push_back(std::move(e));
    } else {
      entries_[it->second].second = std::move(e.second);
    }
  }
}

const IdList* IdLists::find(std::string_view name) const {
  if (entries_.empty()) return nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : entries_[it->second].second.get();
}

std::shared_ptr<const IdLists> apply_id_list_changes(const IdLists* held, IdListChangeMap changes) {
  std::vector<IdLists::Entry> next;
  next.reserve(changes.size());
  if (held != nullptr) {
    for (const IdLists::Entry& e : held->entries()) {
      auto it = changes.find(e.first);
      if (it == changes.end()) continue;
      IdListChange& change = it->second;
      const bool touches_ids = change.change_text || change.metadata.file_id_differs(e.second->metadata);
      // Sizes are levelled before comparing: without change text, a difference in size alone still
      // shares the held list, which keeps its old size.
      IdListMetadata kept_size = change.metadata;
      kept_size.size = e.second->metadata.size;
      if (!touches_ids && kept_size == e.second->metadata) {
        next.emplace_back(e.first, e.second);
      } else {
        // Readers may still hold the current list, so changes go to a copy.
        auto list = std::make_shared<IdList>(*e.second);
        list->apply_update(std::move(change));
        next.emplace_back(e.first, std::move(list));
      }
      // Leaves only names new to the held set for the loop below.
      changes.erase(it);
    }
  }
  for (auto& [name, change] : changes) {
    auto list = std::make_shared<IdList>(IdList::make(change.metadata));
    list->apply_update(std::move(change));
    next.emplace_back(name, std::move(list));
  }
  return std::make_shared<const IdLists>(std::move(next));
}

// Eight base64 characters carry 48 bits, the first six digest bytes.
std::string id_list_hash_id(std::string_view id) { return sha256_base64(id).substr(0, 8); }

}  // namespace tavrilo::eval
