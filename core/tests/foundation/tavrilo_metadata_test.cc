/*
 * Tests the process-wide metadata record that describes the SDK: its session id, build information
 * and JSON form. Readers get a copy through get_copy_for_logging, while update and try_read reach
 * the live record. A test that changes the record therefore has to put it back.
 */
#include "base/metadata.h"

#include <gtest/gtest.h>

#include <regex>

namespace tavrilo {
namespace {

TEST(TavriloMetadata, SessionIdIsStableVersion4Uuid) {
  auto a = TavriloMetadata::get_copy_for_logging();
  auto b = TavriloMetadata::get_copy_for_logging();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->session_id, b->session_id);
  // The fixed 4 marks a version 4 UUID, and the digit 8, 9, a or b carries the variant bits.
  EXPECT_TRUE(std::regex_match(a->session_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")))
      << a->session_id;
  EXPECT_NE(new_uuid_v4(), new_uuid_v4());
  EXPECT_EQ(a->sdk_type, "tavrilo-server-core");
  EXPECT_EQ(a->sdk_version, "0.26.0");
}

TEST(TavriloMetadata, UuidFormatting) {
  // Sixteen distinct bytes reveal any swap; they are grouped as 4, 2, 2, 2 and 6 bytes.
  std::array<uint8_t, 16> bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(uuid_to_hyphenated_string(bytes), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(TavriloMetadata, BuildInfoNamesTheCompiledPlatformAndJsonKeepsKeyOrder) {
  // The record is process-wide: the tests that run after this one see it as it was.
  struct Restore {
    std::optional<TavriloMetadata> saved = TavriloMetadata::get_copy_for_logging();
    ~Restore() {
      // The result is discarded because a destructor has no way to report a failure.
      if (saved) (void)TavriloMetadata::update([this](TavriloMetadata& m) { m = *saved; });
    }
  } restore;
  ASSERT_TRUE(restore.saved);
  ASSERT_TRUE(TavriloMetadata::set_build_info("tavrilo-server-core-node", std::nullopt));
  ASSERT_TRUE(TavriloMetadata::update([](TavriloMetadata& m) { m.service_name = "svc"; }));
  auto m = TavriloMetadata::get_copy_for_logging();
  ASSERT_TRUE(m);
  // These are the values of a Linux x86_64 build, so the test passes on that platform alone.
  EXPECT_EQ(m->os, "linux");
  EXPECT_EQ(m->arch, "x86_64");
  // No language version was given above, and the record says "unknown" instead of leaving it out.
  EXPECT_EQ(m->language_version, "unknown");
  EXPECT_EQ(m->to_json(), "{\"sdkType\":\"tavrilo-server-core-node\",\"sdkVersion\":\"0.26.0\","
                          "\"sessionID\":\"" + m->session_id +
                              "\",\"os\":\"linux\",\"arch\":\"x86_64\",\"languageVersion\":"
                              "\"unknown\",\"service_name\":\"svc\"}");
  TavriloMetadata fresh;
  EXPECT_EQ(fresh.to_json().find("\"os\""), std::string::npos) << "absent fields are left out";
  {
    // The inner block ends this access before the next copy is taken, and that copy must show the
    // reset.
    auto access = TavriloMetadata::try_read();
    ASSERT_TRUE(access);
    (*access)->service_name.reset();
  }
  EXPECT_FALSE(TavriloMetadata::get_copy_for_logging()->service_name);
}

}  // namespace
}  // namespace tavrilo
