/*
 * Pins down the text of data store keys, which tie a stored value to a path, an encoding and an
 * SDK key. The first test builds whole keys and the third rewrites only the encoding segment of
 * finished ones. The others cover the choice between a cut and a hashed SDK key, and the parsing
 * of path names.
 */
#include <gtest/gtest.h>

#include "sync/data_store.h"

namespace tavrilo {
namespace {

// With `cut` set, `key_part` is at most the first 20 bytes of `sdk_key`; otherwise it is a base64
// hash of the whole key.
struct KeyCase {
  const char* sdk_key;
  bool cut;
  const char* key_part;
};

TEST(DataStoreKeys, KeyPartTable) {
  const KeyCase cases[] = {
      {"secret-abcdefghijklmnopqrs", true, "secret-abcdefghijklm"},  // 25 characters: first 20
      {"secret-key12", true, "secret-key12"},                         // shorter: whole
      {"secret-0123456789abc", true, "secret-0123456789abc"},         // exactly 20: whole
      // byte 20 inside the two-byte "é" (bytes 19-20): cut before it
      {"secret-0123456789ab\xc3\xa9xyz", true, "secret-0123456789ab"},
      {"secret-abcdefghijklmnopqrs", false, "8xq2y4BW9p1P0Erw69+6tNpULdjTkb0sHPJKt3p2BVB="},
      {"secret-key12", false, "nUEyX7tSul72z2zbNoPbrCr1M2n8oiBIquXhkEEkFD1="},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.sdk_key);
    EXPECT_EQ(specs_data_store_key(c.sdk_key, c.cut),
              std::string("tavrilo|/v2/download_config_specs|plain_text|") + c.key_part);
  }
  // An id list key puts the list name into the path segment, after `id_list::`, so each list gets
  // its own entry.
  EXPECT_EQ(id_lists_data_store_key("secret-key12", true), "tavrilo|/v1/get_id_lists|plain_text|secret-key12");
  EXPECT_EQ(id_list_data_store_key("secret-key12", "list_a", true), "tavrilo|id_list::list_a|plain_text|secret-key12");
}

// Without a schema version the key is hashed, just as for V2.
TEST(DataStoreKeys, SchemaVersionChoosesCut) {
  EXPECT_TRUE(cut_key_for(DataStoreKeySchemaVersion::V3));
  EXPECT_FALSE(cut_key_for(DataStoreKeySchemaVersion::V2));
  EXPECT_FALSE(cut_key_for(std::nullopt));
}

// The first encoding found between bars is replaced at each place it occurs, and other encodings
// are left alone. A key with no such segment comes back unchanged.
TEST(DataStoreKeys, WithEncodingTable) {
  const struct {
    const char* key;
    DataStoreEncoding to;
    const char* want;
  } cases[] = {
      {"tavrilo|/v2/download_config_specs|plain_text|k", DataStoreEncoding::TavriloBr,
       "tavrilo|/v2/download_config_specs|tavrilo-br|k"},
      {"tavrilo|p|gzip|k", DataStoreEncoding::PlainText, "tavrilo|p|plain_text|k"},
      {"a|tavrilo-br|b|tavrilo-br|c", DataStoreEncoding::Gzip, "a|gzip|b|gzip|c"},
      // "|plain_text|" is searched first: "|gzip|" stays
      {"a|plain_text|b|gzip|c", DataStoreEncoding::TavriloBr, "a|tavrilo-br|b|gzip|c"},
      {"no-segment", DataStoreEncoding::Gzip, "no-segment"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_encoding(c.key, c.to), c.want) << c.key;
}

// Path names must match exactly: one trailing slash already gives no path.
TEST(DataStoreKeys, TextsAndPaths) {
  EXPECT_EQ(request_path_from_text("id_list"), RequestPath::IdList);
  EXPECT_EQ(request_path_from_text("/v1/get_id_lists"), RequestPath::IdListsV1);
  EXPECT_EQ(request_path_from_text("id_list/"), std::nullopt);
  EXPECT_EQ(data_store_kind_text(DataStoreKind::IdListSnapshotWrite), "id_list_snapshot_write");
}

}  // namespace
}  // namespace tavrilo
