/*
 * Tests the ID-list data types without any network: parsing of the manifest, applying changes to a
 * list, and the hash set that holds the entries. A change carries metadata, optional text and an
 * optional start offset, and the list decides from its own file ID, creation time and byte count
 * whether to append, rebuild or ignore it. That byte count has to stay exact, because it marks
 * where the next change must begin. The set is checked against std::set under random operations.
 */
#include "specs/id_list.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace tavrilo::specs {
namespace {

// The response data is a local here, so the returned result must not refer back to it.
Result<IdListsResponse> parse(const std::string& body) {
  ResponseData data = ResponseData::from_cursor(body);
  return IdListsResponse::from_response_data(&data);
}

// Name and URL are fixed, so the tests vary just what decides how a change is applied.
IdListMetadata meta(std::optional<std::string> file_id, uint64_t size, int64_t created) {
  return IdListMetadata{"list", "https://x/list", std::move(file_id), size, created};
}

std::set<std::string> entries(const IdList& list) {
  std::set<std::string> out;
  list.ids.for_each([&](std::string_view id) { out.emplace(id); });
  return out;
}

// The map is keyed by the manifest's key, and the inner name may differ from it. A null file ID
// and a missing one both read as absent. The largest 64-bit values must come through exactly,
// which reading them as floating point would not do.
TEST(IdListsResponse, ReadsObjectAndArrayEntries) {
  auto r = parse(R"({"a":{"name":"inner","url":"u1","fileID":"f","size":12,"creationTime":-3,"checksum":[1]},
                     "b":["b","u2",null,18446744073709551615,9223372036854775807],
                     "c":{"name":"c","url":"u3","size":0,"creationTime":1}} )");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& m = r.value().lists;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at("a"), (IdListMetadata{"inner", "u1", "f", 12, -3}));
  EXPECT_EQ(m.at("b"), (IdListMetadata{"b", "u2", std::nullopt, UINT64_MAX, INT64_MAX}));
  EXPECT_FALSE(m.at("c").file_id.has_value());
  EXPECT_TRUE(parse("{}").ok());
}

TEST(IdListsResponse, LaterDuplicateNameWins) {
  auto r = parse(R"({"a":["a","old",null,1,1],"a":["a","new",null,2,2]})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().lists.at("a").url, "new");
}

// One bad entry rejects the whole manifest. Most cases put a good entry first, to show that no
// partial result is returned.
TEST(IdListsResponse, RejectsWholeManifest) {
  const std::string good = R"("ok":["ok","u",null,1,1])";
  const std::vector<std::string> bad = {
      "not json",
      "[]",
      "\"text\"",
      "{" + good + R"(,"a":["a","u",null,1])" + "}",                                // four elements
      "{" + good + R"(,"a":{"name":"a","url":"u","size":-1,"creationTime":1}})",    // negative size
      "{" + good + R"(,"a":{"name":"a","url":"u","size":1.5,"creationTime":1}})",   // fractional size
      "{" + good + R"(,"a":{"name":"a","url":"u","size":1,"creationTime":1.5}})",   // fractional time
      "{" + good + R"(,"a":{"name":"a","url":"u","size":1,"creationTime":9223372036854775808}})",
      "{" + good + R"(,"a":{"name":"a","url":"u","url":"v","size":1,"creationTime":1}})",  // duplicate member
      "{" + good + R"(,"a":{"name":"a","size":1,"creationTime":1}})",               // missing url
      "{" + good + R"(,"a":{"name":"a","url":7,"size":1,"creationTime":1}})",       // wrong type
      "{" + good + "} x",                                                            // trailing text
  };
  for (const std::string& body : bad) {
    auto r = parse(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().kind(), TavriloErr::Kind::JsonParseError);
    EXPECT_NE(r.error().to_string().find("IdListsResponse - Failed to parse JSON: "), std::string::npos)
        << r.error().to_string();
  }
}

TEST(IdListsResponse, NoBody) {
  auto r = IdListsResponse::from_response_data(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("No ID List results from network"), std::string::npos);
}

// An absent manifest differs from a present one. A changed size or an added list is enough to make
// two manifests unequal.
TEST(IdListsResponse, SameEntries) {
  IdListsResponse a{{{"x", meta("f", 1, 1)}}};
  IdListsResponse b = a;
  EXPECT_TRUE(IdListsResponse::same_entries(a, b));
  EXPECT_FALSE(IdListsResponse::same_entries(std::nullopt, b));
  b.lists["x"].size = 2;
  EXPECT_FALSE(IdListsResponse::same_entries(a, b));
  b = a;
  b.lists["y"] = meta("f", 1, 1);
  EXPECT_FALSE(IdListsResponse::same_entries(a, b));
}

// make() starts at size 0 whatever the metadata says, because nothing has been applied yet. The
// first text has lines of 4, 3 and 2 bytes, which gives 9, and its last line counts although it
// has no line end.
TEST(IdList, LineRules) {
  IdList list = IdList::make(meta("f", 99, 1));
  EXPECT_EQ(list.metadata.size, 0u);
  list.apply_update({meta("f", 99, 1), "+a\r\n-a\n+b", std::nullopt});
  EXPECT_EQ(entries(list), (std::set<std::string>{"b"}));
  EXPECT_EQ(list.metadata.size, 9u);  // every byte, line ends included
  // Blank before the sign, lone sign, blank line and another first character
  // are skipped, but their bytes count; a trailing blank belongs to the entry.
  const std::string text = " +c\n+\n \n*d\n+e \n-\r\n+ff\r\r\n";
  // Adds 24 bytes, for a total of 33. Just one "\r" is removed before the line end, so "+ff\r\r\n"
  // keeps the other one in its entry.
  list.apply_update({meta("f", 99, 1), text, std::nullopt});
  EXPECT_EQ(entries(list), (std::set<std::string>{"b", "e ", "ff\r"}));
  EXPECT_EQ(list.metadata.size, 9u + text.size());
}

// Each case starts from file "f" with creation time 5 and 6 bytes applied. The same file ID
// appends, giving 6 + 3 = 9. A different ID resets the list if its creation time is at least 5,
// giving 0 + 3 = 3, and is ignored if it is older.
TEST(IdList, FileGenerations) {
  struct Case {
    const char* what;
    std::optional<std::string> change_file;
    int64_t change_created;
    std::optional<std::string> text;
    std::set<std::string> ids;
    uint64_t size;
    std::optional<std::string> file_after;
  };
  const std::vector<Case> cases = {
      {"same file, no text: metadata taken, size kept", "f", 5, std::nullopt, {"held"}, 6, "f"},
      {"same file appends", "f", 5, "+x\n", {"held", "x"}, 9, "f"},
      {"newer file resets", "g", 6, "+x\n", {"x"}, 3, "g"},
      {"equal creation time resets", "g", 5, std::nullopt, {}, 0, "g"},
      {"older file is ignored", "g", 4, "+x\n", {"held"}, 6, "f"},
      {"absent file ID differs from a present one", std::nullopt, 5, "+x\n", {"x"}, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    IdList list = IdList::make(meta("f", 0, 5));
    list.apply_update({meta("f", 6, 5), "+held\n", std::nullopt});
    // The size of 1000 must not show up in the result, since the list counts the bytes it has
    // applied.
    IdListMetadata m = meta(c.change_file, 1000, c.change_created);
    m.url = "https://x/new";
    list.apply_update({m, c.text, std::nullopt});
    EXPECT_EQ(entries(list), c.ids) << c.what;
    EXPECT_EQ(list.metadata.size, c.size) << c.what;
    EXPECT_EQ(list.metadata.file_id, c.file_after) << c.what;
    EXPECT_EQ(list.metadata.url, c.change_created >= 5 ? "https://x/new" : "https://x/list") << c.what;
  }
  // Two absent file IDs count as the same file, so the text is appended even though its creation
  // time of 1 is older than 5.
  IdList both_absent = IdList::make(meta(std::nullopt, 0, 5));
  both_absent.apply_update({meta(std::nullopt, 3, 1), "+a\n", std::nullopt});
  EXPECT_EQ(entries(both_absent), (std::set<std::string>{"a"}));
}

// The third member of a change is the offset its text was cut from. After two changes the list
// holds 12 bytes, so a repeat cut from offset 6 no longer fits the end and is dropped; applying it
// would give 18.
TEST(IdList, ChangeCutFromAnotherOffsetIsNotAppliedTwice) {
  IdList list = IdList::make(meta("f", 0, 1));
  list.apply_update({meta("f", 6, 1), "+abcd\n", uint64_t{0}});
  list.apply_update({meta("f", 12, 1), "+efgh\n", uint64_t{6}});
  // A racing sync that fetched the same bytes from offset 6 comes second.
  list.apply_update({meta("f", 12, 1), "+efgh\n", uint64_t{6}});
  EXPECT_EQ(list.metadata.size, 12u);
  // Bytes from offset 0 are the whole file again: the list is rebuilt.
  list.apply_update({meta("f", 12, 1), "+abcd\n-abcd\n", uint64_t{0}});
  // The rebuild also drops "efgh", which is not in the new text, and the 12 bytes of that text
  // become the new size.
  EXPECT_EQ(entries(list), (std::set<std::string>{}));
  EXPECT_EQ(list.metadata.size, 12u);
}

// Runs the same operations on HashedIdSet and std::set and compares each return value: insert is
// true for a new entry, erase for one that was present. The fixed seed repeats the same sequence
// on each run.
TEST(HashedIdSet, MatchesAReferenceSetUnderRandomChanges) {
  std::mt19937_64 rng(7);
  HashedIdSet set;
  std::set<std::string> ref;
  auto random_id = [&] {
    // One ID in ten gets a length from 0 to 11, so the empty string and lengths other than 8 are
    // covered as well.
    const size_t len = rng() % 10 == 0 ? rng() % 12 : 8;
    std::string s(len, '\0');
    // A small alphabet makes long probe runs and the all-zero word likely.
    for (char& c : s) c = static_cast<char>(rng() % 3 == 0 ? 0 : 'a' + rng() % 4);
    return s;
  };
  for (int i = 0; i < 60000; ++i) {
    const std::string id = random_id();
    if (rng() % 3 == 0) {
      EXPECT_EQ(set.erase(id), ref.erase(id) > 0);
    } else {
      EXPECT_EQ(set.insert(id), ref.insert(id).second);
    }
    // The full comparison runs every 1000 steps to keep the test quick. It would reveal entries
    // that can no longer be found after another one was erased.
    if (i % 1000 == 0) {
      for (const std::string& r : ref) ASSERT_TRUE(set.contains(r)) << i;
    }
  }
  EXPECT_EQ(set.size(), ref.size());
  std::set<std::string> seen;
  // Checks the other direction: the set must not visit entries that the reference does not have.
  set.for_each([&](std::string_view id) { seen.emplace(id); });
  EXPECT_EQ(seen, ref);
  HashedIdSet copy = set;
  EXPECT_TRUE(copy == set);
  copy.erase(*ref.begin());
  EXPECT_FALSE(copy == set);
}

}  // namespace
}  // namespace tavrilo::specs
