/*
 * Joins a user with the environment and global custom fields of the options, and writes or sizes
 * the result as one JSON object. The factory builds the option maps and the constructor attaches
 * them; merging waits until write_json. The exact size runs that same writer in counting mode. The
 * estimate starts from a figure kept by the user handle and adds the options' parts, or does the
 * full sum when no such figure is usable, so the two estimate paths must count the same terms.
 */
#include "events/user_loggable.h"

#include <algorithm>

#include "events/json_text.h"
#include "json/json_reader.h"
#include "values/options.h"

namespace tavrilo::events {

namespace {

void write_map(json::JsonWriter& w, const OrderedDynamicValueMap& m) {
  w.begin_object();
  for (const auto& e : m) {
    w.key(e.key);
    e.value.write_json(w);
  }
  w.end_object();
}

// Global keys first (the user's value wins), then the user's other keys.
void write_custom(json::JsonWriter& w, const DynamicValueMap* global, const OrderedDynamicValueMap* own) {
  // With global {a:1, b:2} and own {b:3, c:4} the output is {"a":1,"b":3,"c":4}: a shared key
  // takes the global position but the user's value.
  w.begin_object();
  if (global) {
    for (const auto& [k, v] : *global) {
      const DynamicValue* mine = own ? own->get(k) : nullptr;
      w.key(k);
      (mine ? *mine : v).write_json(w);
    }
  }
  if (own) {
    for (const auto& e : *own) {
      // These keys were written in the first loop; writing them again would put a duplicate key in
      // the object.
      if (global && global->count(e.key)) continue;
      w.key(e.key);
      e.value.write_json(w);
    }
  }
  w.end_object();
}

// A plain string costs its length plus two quotes, so abc counts 5; a string that needs escaping
// takes the slower json_string_size.
uint64_t value_estimate(const DynamicValue& v) {
  if (auto s = v.string_view()) return json_string_is_plain(*s) ? s->size() + 2 : json_string_size(*s);
  return json::json_text_size(v.json_value());
}

// Each entry adds 2 for its colon and for a comma or the closing brace, and the initial 1 is the
// opening brace. For {"tier":"dev"} that is 1 + 6 + 2 + 5 = 14, the length of the text. The
// maximum covers the empty map, whose {} takes 2.
uint64_t map_estimate(const OrderedDynamicValueMap& m) {
  uint64_t n = 1;
  for (const auto& e : m) n = sat_add(n, sat_add(json_string_size(e.key) + 2, value_estimate(e.value)));
  return std::max<uint64_t>(n, 2);
}

uint64_t custom_entry_estimate(std::string_view key, const DynamicValue& value) {
  return sat_add(json_string_size(key) + 2, value_estimate(value));
}

// What compute_estimate counts of the record alone, kept by the user handle:
// the fields, custom IDs and own environment in the high half, the own custom
// entries in the low half. Saturating sums of non-negative terms do not depend
// on their order, so adding the options' parts to these later gives the same
// figure. A half that does not fit gives kNoUserPart: no estimate is kept.
constexpr uint64_t kNoUserPart = UINT64_MAX;
uint64_t user_part_estimate(const UserData& d) {
  uint64_t fields = 1;
  auto field = [&](std::string_view key, const UserValue& v) {
    // The 4 covers two quotes, a colon and a comma. In the same way 13 below is the 9 letters of
    // customIDs plus 4, and 22 is the 18 of tavriloEnvironment plus 4.
    if (v) fields = sat_add(fields, sat_add(key.size() + 4, value_estimate(*v)));
  };
  field("userID", d.user_id);
  field("email", d.email);
  field("ip", d.ip);
  field("userAgent", d.user_agent);
  field("country", d.country);
  field("locale", d.locale);
  field("appVersion", d.app_version);
  if (d.custom_ids) fields = sat_add(fields, 13 + map_estimate(*d.custom_ids));
  if (d.tavrilo_environment) fields = sat_add(fields, 22 + map_estimate(*d.tavrilo_environment));
  // Starts at 0, not 1, because the opening brace belongs to the merged custom object and is added
  // in estimate_size.
  uint64_t custom = 0;
  if (d.custom) {
    for (const auto& e : *d.custom) custom = sat_add(custom, custom_entry_estimate(e.key, e.value));
  }
  // Without this check a large custom sum would spill into the fields half, and a large fields sum
  // would lose its top bits in the shift. Two halves of exactly UINT32_MAX also pack to
  // kNoUserPart, which merely leads to the full computation.
  if (fields > UINT32_MAX || custom > UINT32_MAX) return kNoUserPart;
  return fields << 32 | custom;
}

}  // namespace

TavriloUserLoggable::TavriloUserLoggable(const TavriloUser& user,
                                         std::shared_ptr<const OrderedDynamicValueMap> options_environment,
                                         std::shared_ptr<const DynamicValueMap> global_custom)
    : global_custom_(std::move(global_custom)) {
  // Worked out on the caller's handle, so that its later exposures find it.
  (void)user.size_estimate(&user_part_estimate);
  user_ = user;
  // The user's own environment replaces the one from the options as a whole; the two are not
  // merged, so the tier from the options is dropped even if the user's map lacks it.
  if (!user.data().tavrilo_environment) environment_ = std::move(options_environment);
}

// Builds new option maps on each call. A caller that already holds shared maps can hand them to
// the constructor instead.
TavriloUserLoggable TavriloUserLoggable::from_user(const TavriloUser& user, const TavriloOptions& options) {
  return TavriloUserLoggable(user, environment_from_options(options), global_custom_from_options(options));
}

// The pointer is borrowed from the user's data or the shared map, so it must not outlive this
// object. Null means neither source has an environment.
const OrderedDynamicValueMap* TavriloUserLoggable::environment() const {
  const UserData* d = data();
  if (d && d->tavrilo_environment) return &*d->tavrilo_environment;
  return environment_.get();
}

// Without user data the global custom fields and the options' environment are still written; with
// none of these the result is {}. Keys added here must also be counted in user_part_estimate and
// compute_estimate.
void TavriloUserLoggable::write_json(json::JsonWriter& w) const {
  w.begin_object();
  const UserData* d = data();
  auto field = [&](const char* key, const UserValue& v) {
    if (!v) return;
    w.key(key);
    v->write_json(w);
  };
  const OrderedDynamicValueMap* own_custom = nullptr;
  if (d) {
    field("userID", d->user_id);
    if (d->custom_ids) {
      w.key("customIDs");
      write_map(w, *d->custom_ids);
    }
    field("email", d->email);
    field("ip", d->ip);
    field("userAgent", d->user_agent);
    field("country", d->country);
    field("locale", d->locale);
    field("appVersion", d->app_version);
    if (d->custom) own_custom = &*d->custom;
  }
  if (own_custom || global_custom_) {
    w.key("custom");
    write_custom(w, global_custom_.get(), own_custom);
  }
  if (const OrderedDynamicValueMap* env = environment()) {
    w.key("tavriloEnvironment");
    write_map(w, *env);
  }
  w.end_object();
}

// Walks the whole record, but cannot drift from the text, since write_json itself does the
// counting.
uint64_t TavriloUserLoggable::json_size() const {
  json::JsonWriter w = json::JsonWriter::counter();
  write_json(w);
  return w.size();
}

uint64_t TavriloUserLoggable::estimate_size() const {
  const UserData* d = data();
  if (d == nullptr) return compute_estimate();
  const uint64_t part = user_->size_estimate(&user_part_estimate);
  if (part == kNoUserPart) return compute_estimate();
  uint64_t n = part >> 32;
  // The user's own environment is already in the high half, so only one taken from the options is
  // added here.
  if (!d->tavrilo_environment && environment_) n = sat_add(n, 22 + map_estimate(*environment_));
  const OrderedDynamicValueMap* own = d->custom ? &*d->custom : nullptr;
  const DynamicValueMap* global = global_custom_.get();
  if (own || global) {
    // The low half holds the user's custom entries, so global keys the user overrides are skipped.
    // For own custom {"a":"bcd"} and no globals, the low half is 3 + 2 + 5 = 10, entries becomes
    // 11, and n grows by 21: 11 plus 10 for the quoted key custom, its colon and a comma.
    uint64_t entries = sat_add(1, part & UINT32_MAX);
    if (global) {
      for (const auto& [k, v] : *global) {
        if (!own || !own->contains(k)) entries = sat_add(entries, custom_entry_estimate(k, v));
      }
    }
    n = sat_add(n, 10 + std::max<uint64_t>(2, entries));
  }
  return n;
}

// Sums the same terms as user_part_estimate and estimate_size together, in one pass and without
// packing, so it also serves records without user data and sums beyond 32 bits.
uint64_t TavriloUserLoggable::compute_estimate() const {
  uint64_t n = 1;
  const UserData* d = data();
  auto field = [&](std::string_view key, const UserValue& v) {
    if (v) n = sat_add(n, sat_add(key.size() + 4, value_estimate(*v)));
  };
  const OrderedDynamicValueMap* own = nullptr;
  if (d) {
    field("userID", d->user_id);
    field("email", d->email);
    field("ip", d->ip);
    field("userAgent", d->user_agent);
    field("country", d->country);
    field("locale", d->locale);
    field("appVersion", d->app_version);
    if (d->custom_ids) n = sat_add(n, 13 + map_estimate(*d->custom_ids));
    if (d->custom) own = &*d->custom;
  }
  if (const OrderedDynamicValueMap* env = environment()) n = sat_add(n, 22 + map_estimate(*env));
  const DynamicValueMap* global = global_custom_.get();
  if (own || global) {
    uint64_t entries = 1;
    if (own) {
      for (const auto& e : *own) entries = sat_add(entries, sat_add(json_string_size(e.key) + 2, value_estimate(e.value)));
    }
    if (global) {
      for (const auto& [k, v] : *global) {
        if (!own || !own->contains(k)) entries = sat_add(entries, sat_add(json_string_size(k) + 2, value_estimate(v)));
      }
    }
    n = sat_add(n, 10 + std::max<uint64_t>(2, entries));
  }
  return n;
}

std::shared_ptr<const OrderedDynamicValueMap> environment_from_options(const TavriloOptions& options) {
  if (!options.environment) return nullptr;
  auto m = std::make_shared<OrderedDynamicValueMap>();
  m->insert("tier", DynamicValue::from_str(*options.environment));
  return m;
}

// Fields that are present but empty give a non-null empty map, which write_json turns into
// "custom":{}; only absent fields give null.
std::shared_ptr<const DynamicValueMap> global_custom_from_options(const TavriloOptions& options) {
  if (!options.global_custom_fields) return nullptr;
  auto m = std::make_shared<DynamicValueMap>();
  for (const auto& [k, v] : *options.global_custom_fields) map_insert(*m, k, v);
  return m;
}

}  // namespace tavrilo::events
