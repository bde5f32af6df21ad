/*
 * Writes a user as a JSON object, measures that object exactly, and makes a separate estimate of
 * its size. Text and exact size share emit_user with different sinks, whereas estimate_size does
 * its own arithmetic and has to be changed along with emit_user when a field is added. Custom
 * fields come from two maps that are merged during output. A null user, environment or global map
 * leaves its part out.
 */
#include "event_logging/user_loggable.h"

#include <algorithm>

#include "event_logging/json_sink.h"

namespace tavrilo::events {

namespace {

template <class Sink>
void emit_custom(const EventMap* global, const EventMap* own, Sink& s) {
  s.punct('{');
  bool first = true;
  auto sep = [&] {
    if (!first) s.punct(',');
    first = false;
  };
  if (global) {
    for (const auto& [k, v] : *global) {
      // The user's own value wins but keeps the global position: global a=1, b=2 with own b=3, c=4
      // gives a=1, b=3, c=4.
      const EventValue* mine = own ? own->find(k) : nullptr;
      sep();
      s.key(k);
      s.value(mine ? *mine : v);
    }
  }
  if (own) {
    for (const auto& [k, v] : *own) {
      // Already written in the first loop with the user's value; writing it again would duplicate
      // the key.
      if (global && global->find(k)) continue;
      sep();
      s.key(k);
      s.value(v);
    }
  }
  s.punct('}');
}

template <class Sink>
void emit_user(const LoggableUserFields* u, const EventMap* env, const EventMap* global, Sink& s) {
  s.punct('{');
  bool first = true;
  // Writes only the comma and the key, so each call must be followed at once by its value.
  auto field = [&](std::string_view k) {
    if (!first) s.punct(',');
    first = false;
    s.key(k);
  };
  if (u) {
    if (u->user_id) field("userID"), s.value(*u->user_id);
    if (u->custom_ids) field("customIDs"), s.map(*u->custom_ids);
    if (u->email) field("email"), s.value(*u->email);
    if (u->ip) field("ip"), s.value(*u->ip);
    if (u->user_agent) field("userAgent"), s.value(*u->user_agent);
    if (u->country) field("country"), s.value(*u->country);
    if (u->locale) field("locale"), s.value(*u->locale);
    if (u->app_version) field("appVersion"), s.value(*u->app_version);
  }
  const EventMap* own_custom = u && u->custom ? &*u->custom : nullptr;
  // Written when either map exists, even if both are empty.
  if (own_custom || global) {
    field("custom");
    emit_custom(global, own_custom, s);
  }
  if (env) field("tavriloEnvironment"), s.map(*env);
  s.punct('}');
}

// Starts at 1 for the opening brace; each entry then adds 2 for its colon and for the comma or
// closing brace after it. One entry a with value 1 gives 1 + 3 + 2 + 1 = 7.
uint64_t estimate_map(const EventMap& m) {
  uint64_t n = 1;
  for (const auto& [k, v] : m) n = sat_add(n, sat_add(json_string_size(k) + 2, v.json_size()));
  return std::max<uint64_t>(n, 2);
}

}  // namespace

uint64_t TavriloUserLoggable::json_size() const {
  JsonSizeSink s;
  emit_user(user_.get(), environment_.get(), global_custom_.get(), s);
  return s.size();
}

void TavriloUserLoggable::append_json(std::string& out) const {
  JsonTextSink s(out);
  emit_user(user_.get(), environment_.get(), global_custom_.get(), s);
}

uint64_t TavriloUserLoggable::estimate_size() const {
  uint64_t n = 1;
  const LoggableUserFields* u = user_.get();
  auto field = [&](std::string_view key, const std::optional<EventValue>& v) {
    // The 4 covers two quotes, the colon and the comma or closing brace. The constants 13, 22 and
    // 10 below are the same sum for customIDs, tavriloEnvironment and custom.
    if (v) n = sat_add(n, sat_add(key.size() + 4, v->json_size()));
  };
  if (u) {
    field("userID", u->user_id);
    field("email", u->email);
    field("ip", u->ip);
    field("userAgent", u->user_agent);
    field("country", u->country);
    field("locale", u->locale);
    field("appVersion", u->app_version);
    if (u->custom_ids) n = sat_add(n, 13 + estimate_map(*u->custom_ids));
  }
  if (environment_) n = sat_add(n, 22 + estimate_map(*environment_));
  const EventMap* own = u && u->custom ? &*u->custom : nullptr;
  const EventMap* global = global_custom_.get();
  if (own || global) {
    uint64_t entries = 1;
    auto add = [&](const std::string& k, const EventValue& v) {
      entries = sat_add(entries, sat_add(json_string_size(k) + 2, v.json_size()));
    };
    if (own) {
      for (const auto& [k, v] : *own) add(k, v);
    }
    if (global) {
      for (const auto& [k, v] : *global) {
        // Counts a key held by both maps once, with the user's value, as emit_custom writes it.
        if (!own || !own->find(k)) add(k, v);
      }
    }
    n = sat_add(n, 10 + std::max<uint64_t>(2, entries));
  }
  return n;
}

}  // namespace tavrilo::events
