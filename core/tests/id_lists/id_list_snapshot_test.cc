/*
 * Checks how ID lists are written to and read from a data store, as one manifest plus one child
 * text per list. Parsing turns a manifest into metadata by name, building joins that metadata with
 * the child texts, and rendering produces both texts again. The reading side is strict: one bad
 * entry or line fails the whole snapshot with a data store error that says where the trouble is.
 * The last test closes the circle by building lists from rendered text.
 */
#include "sync/id_list_snapshot.h"

#include <gtest/gtest.h>

#include <set>

#include "sync/data_store.h"

namespace tavrilo::sync {
namespace {

// Copies the entries into an ordered set, so comparisons do not depend on the order in which the
// list visits them.
std::set<std::string> ids_of(const specs::IdList& list) {
  std::set<std::string> out;
  list.ids.for_each([&](std::string_view id) { out.emplace(id); });
  return out;
}

// A list name may contain "|" and "::", the separators of the key itself, and goes in unchanged.
// The flag decides whether the last part is the plain key; with false the key text does not
// appear.
TEST(IdListSnapshotKeys, ChildNameIsTakenUnescaped) {
  EXPECT_EQ(id_list_data_store_key("secret-key12", "a|b::c", true), "tavrilo|id_list::a|b::c|plain_text|secret-key12");
  EXPECT_EQ(id_list_data_store_key("secret-key12", "a", false),
            "tavrilo|id_list::a|plain_text|nUZmI4fZjg54s4vyQaOdxOp8W0h5eqCEmwUgvBQtOF4=");
}

TEST(IdListSnapshotManifest, ReadsBothForms) {
  auto arr = parse_id_list_snapshot_manifest(" [\"b\", \"a\"] ");
  ASSERT_TRUE(arr.ok()) << arr.error().to_string();
  ASSERT_EQ(arr.value().size(), 2u);
  // An array manifest carries names and nothing else, so URL, file ID, size and creation time stay
  // at their defaults. The flag records this, because it decides later whether an empty child is
  // acceptable.
  EXPECT_FALSE(arr.value().at("a").has_object_metadata);
  EXPECT_EQ(arr.value().at("a").metadata, (specs::IdListMetadata{"a", "", std::nullopt, 0, 0}));

  // Covers the object form: an unknown member is skipped, a null or absent name falls back to the
  // manifest key, and an entry may also be a five-element array of name, URL, file ID, size and
  // creation time.
  auto obj = parse_id_list_snapshot_manifest(
      R"({"full":{"name":"full","url":"u","fileID":"f","size":20,"creationTime":-3,"extra":1},)"
      R"("nulls":{"name":null,"fileID":null},"tuple":["tuple","v",null,7,9],"bare":{}})");
  ASSERT_TRUE(obj.ok()) << obj.error().to_string();
  const IdListSnapshotManifest& m = obj.value();
  EXPECT_EQ(m.at("full").metadata, (specs::IdListMetadata{"full", "u", "f", 20, -3}));
  EXPECT_EQ(m.at("nulls").metadata, (specs::IdListMetadata{"nulls", "", std::nullopt, 0, 0}));
  EXPECT_EQ(m.at("tuple").metadata, (specs::IdListMetadata{"tuple", "v", std::nullopt, 7, 9}));
  EXPECT_EQ(m.at("bare").metadata, (specs::IdListMetadata{"bare", "", std::nullopt, 0, 0}));
  // An object without members still counts as object metadata, unlike a bare name in an array.
  EXPECT_TRUE(m.at("bare").has_object_metadata);
}

// Duplicate names are an error here, whereas the network manifest lets the later entry win. A name
// that differs from its key is refused too, and an array entry with four elements instead of five
// does not parse.
TEST(IdListSnapshotManifest, RejectsBadManifests) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"(["a",""])", "array manifest names must be non-empty strings"},
      {R"(["a","a"])", "duplicate ID-list manifest entry 'a'"},
      {R"({"":{}})", "object manifest names must be non-empty"},
      {R"({"a":{},"a":{}})", "duplicate ID-list manifest entry 'a'"},
      {R"({"a":{"name":"b"}})", "ID-list metadata name 'b' does not match manifest key 'a'"},
      {R"({"a":{"size":1,"size":2}})", "size"},
      {R"({"a":{"size":-1}})", "a"},
      {R"({"a":["a","u",null,1]})", "a"},
      {R"(["a"] x)", "trailing"},
      {R"(5)", "an array of ID-list names or an object of ID-list metadata"},
      {R"([1])", "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_id_list_snapshot_manifest(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), TavriloErr::Kind::DataStoreFailure);
    const std::string text = r.error().to_string();
    EXPECT_NE(text.find("Invalid ID-list manifest: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
  }
}

// Accepts "\r\n" line ends, a last line without a line end, and "+" or "/" inside a hash. The
// child "stray" is not named in the manifest, so its malformed text is ignored.
TEST(IdListSnapshotChildren, BuildsListsFromValidChildren) {
  auto r = build_id_lists_from_snapshot(R"({"a":{"size":30,"fileID":"f"},"empty":{}})",
                                        {{"a", "+AAAAAAAA\r\n+zz+/0099\n+bbbbbbbb"}, {"empty", ""}, {"stray", "x"}});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(ids_of(r.value().at("a")), (std::set<std::string>{"AAAAAAAA", "zz+/0099", "bbbbbbbb"}));
  EXPECT_EQ(r.value().at("a").metadata, (specs::IdListMetadata{"a", "", "f", 30, 0}));
  EXPECT_TRUE(r.value().at("empty").ids.empty());
}

// A child holds a complete list, so delete lines and repeated hashes are refused. Hashes of 7 and
// 9 characters fail where 8 pass. An empty child needs object metadata, as a bare name does not
// tell an empty list from a lost one.
TEST(IdListSnapshotChildren, RejectsBadChildren) {
  const struct {
    const char* manifest;
    const char* child;  // nullptr: no child stored
    const char* error;
  } cases[] = {
      {R"(["a"])", nullptr, "ID-list child is missing for manifest entry 'a'"},
      {R"(["a"])", "", "Empty ID-list child for 'a' is ambiguous without object metadata"},
      {R"({"a":{}})", "+aaaaaaaa\n\n+bbbbbbbb\n", "ID-list child 'a' line 2 is empty"},
      {R"({"a":{}})", "\n", "ID-list child 'a' line 1 is empty"},
      {R"({"a":{}})", "+aaaaaaaa\n-aaaaaaaa\n", "ID-list child 'a' line 2 is not a complete-snapshot '+' record"},
      {R"({"a":{}})", "+aaaaaaa\n", "ID-list child 'a' line 1 has an invalid hash"},
      {R"({"a":{}})", "+aaaaaaaaa\n", "ID-list child 'a' line 1 has an invalid hash"},
      {R"({"a":{}})", "+aaaa-aaa\n", "ID-list child 'a' line 1 has an invalid hash"},
      {R"({"a":{}})", "+aaaaaaaa\n+aaaaaaaa\n", "ID-list child 'a' contains duplicate hash records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child ? c.child : "(none)");
    std::unordered_map<std::string, std::string> children;
    // A null child stays out of the map, which makes a missing child a different case from an
    // empty one.
    if (c.child) children.emplace("a", c.child);
    auto r = build_id_lists_from_snapshot(c.manifest, children);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), TavriloErr::Kind::DataStoreFailure);
    EXPECT_EQ(r.error().to_string(), std::string("DataStore Error: ") + c.error);
  }
}

TEST(IdListSnapshotRender, ChildSortedAndManifestReadsBack) {
  specs::HashedIdSet ids;
  for (const char* id : {"zzzzzzzz", "aaaaaaaa", "mmmmmmmm"}) ids.insert(id);
  EXPECT_EQ(render_id_list_child(ids), "+aaaaaaaa\n+mmmmmmmm\n+zzzzzzzz\n");
  EXPECT_EQ(render_id_list_child(specs::HashedIdSet{}), "");
  // Entries are ordered by unsigned byte value: capitals come before small letters, "b" falls
  // between "aaaaaaaa" and "mmmmmmmm", and 0xff comes last. Rendering writes entries of other
  // lengths as they are.
  specs::HashedIdSet mixed = ids;
  mixed.insert("b");
  mixed.insert("\xff\x01");
  mixed.insert("AAAAAAAA");
  EXPECT_EQ(render_id_list_child(mixed), "+AAAAAAAA\n+aaaaaaaa\n+b\n+mmmmmmmm\n+zzzzzzzz\n+\xff\x01\n");

  // The map has no order of its own, so the renderer has to sort by name to give a stable text.
  // The quote in the file ID checks escaping, and the absent ID is written as null.
  const std::unordered_map<std::string, specs::IdListMetadata> lists = {
      {"b", {"b", "https://x/b", std::nullopt, 0, 2}}, {"a", {"a", "https://x/a", "f\"1", 27, 1}}};
  const std::string text = render_id_list_manifest(lists);
  EXPECT_EQ(text,
            R"({"a":{"name":"a","url":"https://x/a","fileID":"f\"1","size":27,"creationTime":1},)"
            R"("b":{"name":"b","url":"https://x/b","fileID":null,"size":0,"creationTime":2}})");
  // The child of "a" has 30 bytes while its metadata says 27, and the build still succeeds: the
  // size is carried over, not compared with the text.
  auto back = build_id_lists_from_snapshot(text, {{"a", render_id_list_child(ids)}, {"b", ""}});
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back.value().at("a").metadata, lists.at("a"));
  EXPECT_EQ(back.value().at("a").ids, ids);
  EXPECT_TRUE(back.value().at("b").ids.empty());
  EXPECT_EQ(render_id_list_manifest({}), "{}");
}

}  // namespace
}  // namespace tavrilo::sync
