/*
 * Checks the pieces of a forward-proxy lookup that fetches a user's ID list memberships, without
 * sending a request. A user is reduced to the fields that matter, its IDs become sorted hashes,
 * the hashes become a JSON body, and the reply is read back into a map completed with the hashes
 * that were asked for. Other tests cover how the provider validates its options and how errors are
 * worded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/id_lists.h"
#include "net/forward_proxy_enrichment.h"
#include "net/user_enrichment.h"

namespace tavrilo::net {
namespace {

using Sets = IdListMemberships;

TEST(UserEnrichment, FailureTexts) {
  // Durations use the largest fitting unit and drop trailing zeros: 1500 ms prints as 1.5s and
  // 2001 ms as 2.001s, but 100 ms stays 100ms. Zero prints as 0ns.
  const struct {
    EnrichmentError error;
    const char* text;
  } cases[] = {
      {EnrichmentError::Timeout(TimeSpan::from_millis(100)), "enrichment request timed out after 100ms"},
      {EnrichmentError::Timeout(TimeSpan::from_millis(1000)), "enrichment request timed out after 1s"},
      {EnrichmentError::Timeout(TimeSpan::from_millis(1500)), "enrichment request timed out after 1.5s"},
      {EnrichmentError::Timeout(TimeSpan::from_millis(2001)), "enrichment request timed out after 2.001s"},
      {EnrichmentError::Timeout(TimeSpan::from_millis(0)), "enrichment request timed out after 0ns"},
      {EnrichmentError::Http(500), "enrichment request returned HTTP 500"},
      {EnrichmentError::Transport("DisableNetworkOn: u"), "enrichment transport failed: DisableNetworkOn: u"},
      {EnrichmentError::Decode("x"), "enrichment response decode failed: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  // The largest count must survive the round trip without wrapping around.
  EXPECT_EQ(TimeSpan::from_millis(UINT64_MAX).as_millis_saturating(), UINT64_MAX);
  EXPECT_EQ(TimeSpan::from_millis(2500).as_millis_saturating(), 2500u);
}

TEST(UserEnrichment, BaseUrlIsTrimmedOfSpaceAndTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://p:1", "http://p:1"},
      {"  http://p:1/// ", "http://p:1"},
      {"\xe2\x80\x83http://p/a/\xc2\xa0", "http://p/a"},  // em space, no-break space
      {"///", ""},
      {"   ", ""},
      {"http://p/\xe2\x80", "http://p/\xe2\x80"},  // a cut sequence is not space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_enrichment_base_url(in), out) << in;
}

TEST(UserEnrichment, CreateRefusesABlankUrlAndAMissingCaFile) {
  // The URL " // " is not empty as given but becomes so after trimming, which is why the check
  // must come after normalization.
  auto blank = ForwardProxyEnrichmentProvider::create("secret-k", {" // ", {}, {}, {}});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().kind(), TavriloErr::Kind::InvalidOperation);
  EXPECT_NE(blank.error().to_string().find("ForwardProxyEnrichmentOptions.url is required"), std::string::npos);

  ProxyConfig missing;
  // The certificate is read during create, so a bad path fails here and not at the first lookup.
  missing.ca_cert_path = "/nonexistent/ca.pem";
  auto no_file = ForwardProxyEnrichmentProvider::create("secret-k", {"http://p", {}, {}, missing});
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().kind(), TavriloErr::Kind::FileError);
  EXPECT_NE(no_file.error().to_string().find("Failed to read forward-proxy enrichment CA certificate: No such file"),
            std::string::npos);

  ProxyConfig empty_path;
  // An empty path means no CA file; it is not an attempt to open "".
  empty_path.ca_cert_path = "";
  // A negative timeout falls back to 100 ms, whereas zero retries is a valid choice and is kept.
  auto p = ForwardProxyEnrichmentProvider::create("secret-k", {" http://p:9/// ", -5, 0, empty_path});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value()->get_url(), "http://p:9/v1/user_enrichment");
  EXPECT_EQ(p.value()->name(), "forward_proxy");
  EXPECT_EQ(p.value()->timeout().as_millis_saturating(), 100u);
  EXPECT_EQ(p.value()->retries(), 0u);
  EXPECT_FALSE(p.value()->ca_cert().has_value());
  // Zero is accepted as a timeout, unlike a negative value. Leaving retries unset gives 1.
  auto zero = ForwardProxyEnrichmentProvider::create("secret-k", {"http://p", 0, {}, {}});
  EXPECT_EQ(zero.value()->timeout().to_string(), "0ns");
  EXPECT_EQ(zero.value()->retries(), 1u);
}

TEST(UserEnrichment, RequestBodyIsCompactAndKeepsOrder) {
  EXPECT_EQ(enrichment_request_json({}), R"({"id_list_lookups":[]})");
  // The lookups are written in the order given, b before a, and a quote inside one is escaped.
  EXPECT_EQ(enrichment_request_json({"b", "a\""}), R"({"id_list_lookups":["b","a\""]})");
}

TEST(UserEnrichment, ReplyMappingIsCompletedWithTheLookups) {
  const std::vector<std::string> ab{"a", "b"};
  // Each lookup gets an entry, empty if the reply leaves it out, so a caller can tell "in no list"
  // from "not asked". Lists nobody asked for, like x, are kept. When a key appears twice inside
  // id_lists the last one wins: a ends up as {l3}, not {l1, l2, l3}.
  const struct {
    const char* body;
    Sets want;
  } good[] = {
      {R"({"id_lists":{}})", {{"a", {}}, {"b", {}}}},
      {R"({"id_lists":{"a":["l1"],"x":["l2"]},"other":1} )", {{"a", {"l1"}}, {"b", {}}, {"x", {"l2"}}}},
      {R"({"id_lists":{"a":["l1","l1","l2"],"a":["l3"]}})", {{"a", {"l3"}}, {"b", {}}}},
  };
  for (const auto& c : good) {
    EnrichmentResult r = read_enrichment_response(c.body, ab);
    ASSERT_TRUE(std::holds_alternative<Sets>(r)) << c.body << ": " << std::get<EnrichmentError>(r).to_string();
    EXPECT_EQ(std::get<Sets>(r), c.want) << c.body;
  }
  // Unlike the keys inside it, id_lists itself must appear exactly once. Wrong element types and
  // text after the closing brace are refused too.
  const struct {
    const char* body;
    // An empty detail matches any text, so those rows check only the common parts of the message.
    const char* detail;
  } bad[] = {
      {"", ""},
      {"{}", "missing field `id_lists`"},
      {R"({"id_lists":null})", ""},
      {R"({"id_lists":{"a":"l1"}})", ""},
      {R"({"id_lists":{"a":[1]}})", ""},
      {R"({"id_lists":{},"id_lists":{}})", "duplicate field `id_lists`"},
      {R"({"id_lists":{}} x)", ""},
      {"<html>", ""},
  };
  for (const auto& c : bad) {
    EnrichmentResult r = read_enrichment_response(c.body, ab);
    ASSERT_TRUE(std::holds_alternative<EnrichmentError>(r)) << c.body;
    const std::string text = std::get<EnrichmentError>(r).to_string();
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("enrichment response decode failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("ResponseData"), std::string::npos) << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
  }
}

// With no pairs, custom_ids stays unset instead of becoming an empty map, which lets tests compare
// whole users.
UserData user_with(std::optional<DynamicValue> id, std::initializer_list<std::pair<const char*, DynamicValue>> ids) {
  UserData d;
  d.user_id = std::move(id);
  if (ids.size() > 0) {
    d.custom_ids.emplace();
    for (const auto& [k, v] : ids) d.custom_ids->insert(k, v);
  }
  return d;
}

TEST(UserEnrichment, LookupsAreSortedUniqueHashesOfTheIds) {
  using eval::id_list_hash_id;
  // The expected hashes are sorted here because the order follows the hash values, not the IDs or
  // their names.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // u1 occurs both as user ID and as teamID, so three IDs give two lookups.
  auto u = user_with(DynamicValue::from_owned_string("u1"), {{"companyID", DynamicValue::from_owned_string("c1")},
                                                             {"teamID", DynamicValue::from_owned_string("u1")}});
  EXPECT_EQ(enrichment_lookups(u), sorted({id_list_hash_id("u1"), id_list_hash_id("c1")}));
  // An empty user ID is still an ID and is hashed; only an absent one gives no lookup.
  EXPECT_EQ(enrichment_lookups(user_with(DynamicValue::from_owned_string(""), {})),
            std::vector<std::string>{id_list_hash_id("")});
  // A whole number is hashed without a decimal part, as "42", the same as the string would be.
  EXPECT_EQ(enrichment_lookups(user_with(std::nullopt, {{"n", DynamicValue::from_f64(42)}})),
            std::vector<std::string>{id_list_hash_id("42")});
  EXPECT_TRUE(enrichment_lookups(UserData()).empty());
}

TEST(UserEnrichment, UserForEnrichmentKeepsStringsAndNumbersOnly) {
  // Booleans are dropped wherever they stand: here the user ID goes entirely and custom ID b is
  // left out.
  UserData d = user_with(DynamicValue::from_bool(true), {{"a", DynamicValue::from_owned_string("x")},
                                                         {"b", DynamicValue::from_bool(false)},
                                                         {"c", DynamicValue::from_i64(-3)}});
  // Numbers are treated differently by place: email 7 becomes the string "7", while the custom ID
  // -3 stays a number.
  d.email = DynamicValue::from_i64(7);
  d.ip = DynamicValue::from_owned_string("1.2.3.4");
  // Memberships that are already present are removed from the copy.
  d.id_list_memberships = IdListMemberships{{"h", {"l"}}};
  UserData out = user_for_enrichment(d);
  EXPECT_FALSE(out.user_id.has_value());
  ASSERT_TRUE(out.custom_ids.has_value());
  ASSERT_EQ(out.custom_ids->size(), 2u);
  EXPECT_EQ(*out.custom_ids->get("a"), DynamicValue::from_owned_string("x"));
  EXPECT_EQ(*out.custom_ids->get("c"), DynamicValue::from_i64(-3));
  EXPECT_EQ(*out.email, DynamicValue::from_owned_string("7"));
  EXPECT_EQ(*out.ip, DynamicValue::from_owned_string("1.2.3.4"));
  EXPECT_FALSE(out.id_list_memberships.has_value());

  // A user holding only strings and numeric custom IDs must come through unchanged, country
  // included.
  UserData plain = user_with(DynamicValue::from_owned_string("u"), {{"n", DynamicValue::from_f64(4.5)}});
  plain.country = DynamicValue::from_owned_string("NZ");
  EXPECT_EQ(user_for_enrichment(plain), plain);
}

}  // namespace
}  // namespace tavrilo::net
