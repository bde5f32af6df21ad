/*
 * Writes a user record as JSON, either through a streaming writer or as an in-memory tree,
 * compares two records and releases their fields in a fixed order. The text form goes through the
 * writer, while the tree is built separately, so the two lists of keys have to be kept in step by
 * hand.
 */
#include "values/user_data.h"

namespace tavrilo {

// C++ destroys members in reverse declaration order, so the explicit resets are what give
// declaration order. The implicit destruction that follows finds empty boxes.
UserData::~UserData() {
  user_id.reset();
  custom_ids.reset();
  email.reset();
  ip.reset();
  user_agent.reset();
  country.reset();
  locale.reset();
  app_version.reset();
  tavrilo_environment.reset();
  private_attributes.reset();
  custom.reset();
  id_list_memberships.reset();
}

namespace {

// An absent field leaves out its key as well, so no null is written for it.
void write_value(json::JsonWriter& w, std::string_view key, const UserValue& v) {
  if (!v) return;
  w.key(key);
  v->write_json(w);
}

void write_map(json::JsonWriter& w, std::string_view key,
               const UserMap& m) {
  // Only an absent map is skipped; a present map without entries is written as {}.
  if (!m) return;
  w.key(key);
  w.begin_object();
  for (const auto& e : *m) {
    w.key(e.key);
    e.value.write_json(w);
  }
  w.end_object();
}

}  // namespace

void UserData::write_json(json::JsonWriter& w) const {
  w.begin_object();
  write_value(w, "userID", user_id);
  write_map(w, "customIDs", custom_ids);
  write_value(w, "email", email);
  write_value(w, "ip", ip);
  write_value(w, "userAgent", user_agent);
  write_value(w, "country", country);
  write_value(w, "locale", locale);
  write_value(w, "appVersion", app_version);
  write_map(w, "tavriloEnvironment", tavrilo_environment);
  write_map(w, "custom", custom);
  w.end_object();
}

std::string UserData::to_json_text() const {
  std::string out;
  json::JsonWriter w(&out);
  write_json(w);
  return out;
}

json::JsonTree UserData::to_json_tree() const {
  json::JsonTree t = json::JsonTree::object();
  auto value = [&](const char* key, const UserValue& v) {
    if (v) t[key] = v->json_value();
  };
  auto map = [&](const char* key, const UserMap& m) {
    if (!m) return;
    // The map's keys are distinct already; the tree's own insert would search linearly per key.
    json::JsonTree o = json::JsonTree::object();
    // Appending to the underlying container bypasses the duplicate check, which is sound only
    // while the source map's keys are distinct.
    auto& entries = o.get_ref<json::JsonTree::object_t&>();
    entries.reserve(m->size());
    for (const auto& e : *m) entries.emplace_back(e.key, e.value.json_value());
    t[key] = std::move(o);
  };
  value("userID", user_id);
  map("customIDs", custom_ids);
  value("email", email);
  value("ip", ip);
  value("userAgent", user_agent);
  value("country", country);
  value("locale", locale);
  value("appVersion", app_version);
  map("tavriloEnvironment", tavrilo_environment);
  map("custom", custom);
  return t;
}

// Covers private_attributes and id_list_memberships too, so two records with identical JSON can
// still be unequal.
bool operator==(const UserData& a, const UserData& b) {
  return a.user_id == b.user_id && a.custom_ids == b.custom_ids && a.email == b.email &&
         a.ip == b.ip && a.user_agent == b.user_agent && a.country == b.country &&
         a.locale == b.locale && a.app_version == b.app_version &&
         a.tavrilo_environment == b.tavrilo_environment &&
         a.private_attributes == b.private_attributes && a.custom == b.custom &&
         a.id_list_memberships == b.id_list_memberships;
}

}  // namespace tavrilo
