/*
 * Prepares what an ID-list lookup needs from a user and renders its time spans and failures as
 * text. A user is reduced by consuming the input and building a fresh object, so a field reaches
 * the result just when it is copied explicitly. The lookup hashes are computed separately from a
 * user that is only read.
 */
#include "net/user_enrichment.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "eval/id_lists.h"

namespace tavrilo::net {

namespace {

// An absent value and one without a string view both give nullopt, so a value of another type is
// dropped, not converted.
std::optional<DynamicValue> as_text(const UserValue& v) {
  if (!v || !v->string_view()) return std::nullopt;
  return DynamicValue::from_owned_string(std::string(*v->string_view()));
}

}  // namespace

uint64_t TimeSpan::as_millis_saturating() const {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t extra = nanos / 1'000'000;
  // The limit is tested before multiplying because the product could wrap around. Subtracting
  // extra first leaves room for the later addition.
  if (secs > (kMax - extra) / 1000) return kMax;
  return secs * 1000 + extra;
}

std::string TimeSpan::to_string() const {
  if (secs == 0 && nanos == 0) return "0ns";
  // Division truncates, so 1,500,000 nanoseconds print as "1ms" and 999,999 as "0ms".
  if (secs == 0) return fmt::format("{}ms", nanos / 1'000'000);
  if (nanos == 0) return fmt::format("{}s", secs);
  // Padding to nine digits keeps the place value: 1 s plus 50,000,000 ns gives "050000000",
  // trimmed to "05", hence "1.05s". nanos is nonzero here, so a digit always remains.
  std::string fraction = fmt::format("{:09}", nanos);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}.{}s", secs, fraction);
}

std::string EnrichmentError::to_string() const {
  switch (kind_) {
    case Kind::Timeout: return "enrichment request timed out after " + after_.to_string();
    case Kind::Http: return fmt::format("enrichment request returned HTTP {}", status_);
    case Kind::Transport: return "enrichment transport failed: " + text_;
    case Kind::Decode: break;
  }
  return "enrichment response decode failed: " + text_;
}

UserData user_for_enrichment(UserData user) {
  UserData out;
  if (user.user_id) {
    if (std::optional<StringOrNumber> id = std::move(*user.user_id).into_string_or_number()) {
      out.user_id = DynamicValue::from_string_or_number(std::move(*id));
    }
  }
  if (user.custom_ids) {
    // Created before the loop, so a map that was present stays present even when none of its
    // entries qualifies.
    out.custom_ids.emplace();
    CustomFieldsIntoIter it(std::move(*user.custom_ids));
    while (auto entry = custom_fields_next_string_or_number(it)) {
      out.custom_ids->insert(std::move(entry->first), DynamicValue::from_string_or_number(std::move(entry->second)));
    }
  }
  out.email = as_text(user.email);
  out.ip = as_text(user.ip);
  out.user_agent = as_text(user.user_agent);
  out.country = as_text(user.country);
  out.locale = as_text(user.locale);
  out.app_version = as_text(user.app_version);
  if (user.tavrilo_environment) {
    out.tavrilo_environment.emplace();
    for (const auto& e : *user.tavrilo_environment) {
      if (auto text = e.value.string_view()) {
        out.tavrilo_environment->insert(e.key, DynamicValue::from_owned_string(std::string(*text)));
      }
    }
  }
  out.custom = std::move(user.custom);
  out.private_attributes = std::move(user.private_attributes);
  return out;
}

std::vector<std::string> enrichment_lookups(const UserData& user) {
  // The set removes duplicates and sorts: a userID and a custom ID with the same text yield one
  // hash.
  std::set<std::string> hashes;
  if (user.user_id) {
    if (auto text = user.user_id->string_view()) hashes.insert(eval::id_list_hash_id(*text));
  }
  if (user.custom_ids) {
    for (const auto& e : *user.custom_ids) {
      if (auto text = e.value.string_view()) hashes.insert(eval::id_list_hash_id(*text));
    }
  }
  return {hashes.begin(), hashes.end()};
}

}  // namespace tavrilo::net
