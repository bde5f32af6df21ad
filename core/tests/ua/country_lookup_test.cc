// IPv4 text to country code over the embedded table and small hand-made ones.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "eval/ua/country_lookup.h"

namespace tavrilo::eval {
namespace {

TEST(CountryLookup, ParsesIpv4Text) {
  struct Case {
    const char* text;
    std::optional<uint32_t> address;
  };
  const Case cases[] = {
      {"0.0.0.0", 0u},
      {"1.2.3.4", 0x01020304u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {" 8.8.8.8 ", 0x08080808u},
      {"::ffff:8.8.4.4", 0x08080404u},
      {"::FFFF:8.8.4.4", 0x08080404u},
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.4x", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"2001:db8::1", std::nullopt},
      {"::ffff:", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ipv4(c.text), c.address) << '"' << c.text << '"';
}

TEST(CountryLookup, EmbeddedTableKnowsLongStableAllocations) {
  auto table = CountryLookupData::build_builtin();
  ASSERT_TRUE(table);
  // A lower bound lets the table change with its data and still catches one that was cut short.
  EXPECT_GT(table->range_count(), 100000u);
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"8.8.8.8", "US"},         {"17.0.0.1", "US"},      {"192.5.5.241", "US"},
      {"193.0.6.139", "NL"},     {"133.1.1.1", "JP"},     {"202.12.27.33", "JP"},
      {"200.160.2.3", "BR"},     {"212.58.244.1", "GB"},  {"::ffff:8.8.8.8", "US"},
      {"10.0.0.1", std::nullopt}, {"127.0.0.1", std::nullopt}, {"192.168.1.1", std::nullopt},
      {"0.0.0.0", std::nullopt}, {"255.255.255.255", std::nullopt}, {"not an ip", std::nullopt},
  };
  // Private, loopback and malformed addresses share one answer, nullopt, so a caller of lookup
  // can't tell them apart.
  for (const auto& [ip, code] : cases) EXPECT_EQ(table->lookup(ip), code) << ip;
}

// Looks up the first and last address of neighbouring ranges, where a search that is off by one
// would return the wrong neighbour.
TEST(CountryLookup, RangeBoundariesOfTheEmbeddedTable) {
  auto table = CountryLookupData::build_builtin();
  ASSERT_TRUE(table);
  // 1.0.0.0-1.0.0.255 AU, then 1.0.1.0-1.0.3.255 CN; nothing just below.
  EXPECT_EQ(table->lookup("0.255.255.255"), std::nullopt);
  EXPECT_EQ(table->lookup("1.0.0.0"), "AU");
  EXPECT_EQ(table->lookup("1.0.0.255"), "AU");
  EXPECT_EQ(table->lookup("1.0.1.0"), "CN");
  EXPECT_EQ(table->lookup("1.0.3.255"), "CN");
}

TEST(CountryLookup, HandMadeTable) {
  // Range i runs from starts[i] up to the next start less one and owns the two characters at
  // codes[2 * i]; "--" means no country. Address 19 lies in range 1 (10 to 19), so it reads "US".
  // The last range has no next start and reaches up to 0xFFFFFFFF.
  const uint32_t starts[] = {0, 10, 20, 30};
  const char codes[] = "--USFR--";
  auto table = CountryLookupData::build({starts, codes, 4});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->lookup_ipv4(9), std::nullopt);
  EXPECT_EQ(table->lookup_ipv4(10), "US");
  EXPECT_EQ(table->lookup_ipv4(19), "US");
  EXPECT_EQ(table->lookup_ipv4(20), "FR");
  EXPECT_EQ(table->lookup_ipv4(29), "FR");
  EXPECT_EQ(table->lookup_ipv4(0xFFFFFFFFu), std::nullopt);

  // The build refuses starts that are out of order, a first start above 0, which would leave the
  // lowest addresses in no range, and a table without ranges.
  const uint32_t unsorted[] = {0, 20, 10};
  EXPECT_FALSE(CountryLookupData::build({unsorted, "--USFR", 3}));
  const uint32_t not_from_zero[] = {5, 10};
  EXPECT_FALSE(CountryLookupData::build({not_from_zero, "USFR", 2}));
  EXPECT_FALSE(CountryLookupData::build({starts, codes, 0}));
}

}  // namespace
}  // namespace tavrilo::eval
