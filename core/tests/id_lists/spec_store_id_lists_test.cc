/*
 * Tests how the spec store takes in ID-list changes and hands lists out. A batch of changes
 * describes the full set of lists: named lists are created or extended and the others are deleted.
 * Readers work on snapshots, which later changes must leave alone.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "eval/spec_store.h"

namespace tavrilo::eval {
namespace {

IdListMetadata meta(const std::string& name, std::string file_id, uint64_t size) {
  return IdListMetadata{name, "https://x/" + name, std::move(file_id), size, 1};
}

// A missing list and an empty one both give an empty set, so deletion is checked through the
// metadata.
std::set<std::string> ids_of(const SpecStore& store, const std::string& name) {
  std::set<std::string> out;
  SpecsSnapshot snap = store.read();
  const IdList* list = snap->id_lists ? snap->id_lists->find(name) : nullptr;
  if (list) list->ids.for_each([&](std::string_view id) { out.emplace(id); });
  return out;
}

TEST(SpecStoreIdLists, UpdatesApplyCreateAndDelete) {
  SpecStore store("k", "p", {});
  EXPECT_TRUE(store.get_current_id_list_metadata().empty());
  ASSERT_TRUE(store.did_receive_id_list_updates({{"a", {meta("a", "f", 6), "+aaaa\n", 0}},
                                                 {"b", {meta("b", "f", 6), "+bbbb\n", 0}}})
                  .ok());
  // The metadata of a held list counts the bytes applied, not the manifest's size.
  ASSERT_TRUE(store.did_receive_id_list_updates({{"a", {meta("a", "f", 99), "+cccc\n", 6}},
                                                 {"c", {meta("c", "f", 0), std::nullopt, std::nullopt}}})
                  .ok());
  const IdListMetadataMap held = store.get_current_id_list_metadata();
  ASSERT_EQ(held.size(), 2u);  // "b" left the changes, so it is gone
  EXPECT_EQ(held.at("a").size, 12u);
  EXPECT_EQ(held.at("c").size, 0u);
  EXPECT_EQ(ids_of(store, "a"), (std::set<std::string>{"aaaa", "cccc"}));
  EXPECT_TRUE(ids_of(store, "b").empty());

  auto snap = store.get_id_lists_snapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap.value().at("a").metadata.size, 12u);
  // The snapshot can be edited without touching the store. Putting it back replaces the whole set,
  // so "c" disappears.
  snap.value().erase("c");
  ASSERT_TRUE(store.replace_id_lists_snapshot(std::move(snap.value())).ok());
  EXPECT_EQ(store.get_current_id_list_metadata().count("c"), 0u);
  EXPECT_EQ(ids_of(store, "a"), (std::set<std::string>{"aaaa", "cccc"}));
}

TEST(SpecStoreIdLists, ReadersKeepTheListTheyHold) {
  SpecStore store("k", "p", {});
  ASSERT_TRUE(store.did_receive_id_list_updates({{"a", {meta("a", "f", 6), "+aaaa\n", 0}}}).ok());
  // Holds on to the old data across the next update. That update must therefore build a new list
  // instead of changing the one being read.
  std::shared_ptr<const SpecStoreData> before = store.read().share();
  ASSERT_TRUE(store.did_receive_id_list_updates({{"a", {meta("a", "f", 12), "-aaaa\n", 6}}}).ok());
  EXPECT_TRUE(before->id_lists->contains("a", "aaaa"));
  EXPECT_TRUE(ids_of(store, "a").empty());
}

}  // namespace
}  // namespace tavrilo::eval
