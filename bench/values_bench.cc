/*
 * Times the making of dynamic values, interned strings and whole user records. The value
 * benchmarks each repeat one conversion on a fixed input. The user benchmarks build the same kind
 * of record in two ways, by moving a filled UserData into a user or by placing the fields in room
 * reserved with the user, and one of them times only the freeing. Arguments 2 and 5 choose between
 * a small and a fuller user, so rows with the same argument can be compared.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "values/dynamic_value.h"
#include "values/interned_string.h"
#include "json/json_reader.h"
#include "values/user.h"

namespace tavrilo {
namespace {

void BM_DynamicValueFromString(benchmark::State& state) {
  const std::string text = "user-1234567";
  for (auto _ : state) {
    DynamicValue v = DynamicValue::from_str(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DynamicValueFromString);

void BM_DynamicValueFromDateString(benchmark::State& state) {
  // Goes through the same from_str call as the plain text above, so the gap between the two rows
  // is what a timestamp-shaped text changes.
  const std::string text = "2024-01-02T03:04:05Z";
  for (auto _ : state) {
    DynamicValue v = DynamicValue::from_str(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DynamicValueFromDateString);

void BM_DynamicValueFromJsonNumber(benchmark::State& state) {
  json::JsonTree number;
  // The number is parsed once before the loop; only the step from tree to value is timed.
  if (!json::parse_json_tree("1234.5", &number).ok()) state.SkipWithError("parse");
  for (auto _ : state) {
    DynamicValue v = DynamicValue::from_json_value(number);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DynamicValueFromJsonNumber);

void BM_DynamicValueFromJsonInteger(benchmark::State& state) {
  for (auto _ : state) {
    // Starts from a native integer, so no JSON is read here.
    DynamicValue v = DynamicValue::from_i64(987654321);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DynamicValueFromJsonInteger);

void BM_InternHotString(benchmark::State& state) {
  const std::string text = "feature_gate_checkout_v2";
  // Holds the text for the whole run, so dropping s at the end of an iteration never gives up the
  // last reference and each lookup meets a text already held.
  InternedString keep = InternedString::intern_str(text);
  for (auto _ : state) {
    InternedString s = InternedString::intern_str(text);
    benchmark::DoNotOptimize(s);
  }
}
// Runs with 1, 2, 4 and 8 threads, all interning the same text, so the rows show what sharing one
// entry costs.
BENCHMARK(BM_InternHotString)->ThreadRange(1, 8)->UseRealTime();

void BM_UserWithFiveFields(benchmark::State& state) {
  for (auto _ : state) {
    UserData d;
    d.user_id = DynamicValue::from_str("user-42");
    d.email = DynamicValue::from_str("someone@example.com");
    d.country = DynamicValue::from_str("NZ");
    d.app_version = DynamicValue::from_str("1.2.3");
    OrderedDynamicValueMap custom;
    custom.insert("plan", DynamicValue::from_str("pro"));
    d.custom = std::move(custom);
    TavriloUser u = TavriloUser::from_user_data(std::move(d));
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_UserWithFiveFields);

// The native user as the binding builds it from a JavaScript object: texts
// copied into values, then the record moved into its shared block.
TavriloUser user_from_texts(const std::string& id, const std::string& country, bool five) {
  UserData d;
  d.user_id = DynamicValue::from_owned_string(id);
  d.country = DynamicValue::from_owned_string(country);
  // The small user has only an ID and a country. The fuller one adds three texts and a custom map,
  // which makes five texts and one map.
  if (five) {
    d.email = DynamicValue::from_owned_string("u42@example.com");
    d.locale = DynamicValue::from_owned_string("en_US");
    d.app_version = DynamicValue::from_owned_string("1.2.3");
    OrderedDynamicValueMap custom;
    custom.reserve(2);
    custom.insert("plan", DynamicValue::from_owned_string("pro"));
    custom.insert("seats", DynamicValue::from_f64(3));
    d.custom = std::move(custom);
  }
  return TavriloUser::from_user_data(std::move(d));
}

// Builds and frees one user per iteration.
void BM_UserFromTexts(benchmark::State& state) {
  // Only 5 selects the fuller user; any other argument would build the small one.
  const bool five = state.range(0) == 5;
  const std::string id = "user-1234", country = "US";
  for (auto _ : state) {
    TavriloUser u = user_from_texts(id, country, five);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_UserFromTexts)->Arg(2)->Arg(5);

// Frees users built beforehand, a batch at a time, as finalizers do.
void BM_UserFree(benchmark::State& state) {
  const bool five = state.range(0) == 5;
  constexpr size_t kBatch = 1024;
  std::vector<TavriloUser> users;
  // Room for a full batch is taken once. clear() keeps that capacity, so later batches are pushed
  // without moving users to a larger buffer.
  users.reserve(kBatch);
  for (auto _ : state) {
    // Building the batch is kept off the clock, which leaves clear() as the timed work. It also
    // empties the vector, so the next batch starts from zero.
    state.PauseTiming();
    for (size_t i = 0; i < kBatch; ++i) users.push_back(user_from_texts("user-" + std::to_string(i), "US", five));
    state.ResumeTiming();
    users.clear();
  }
  // One iteration frees 1,024 users, so the item rate is per user while the time shown is per
  // batch.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_UserFree)->Arg(2)->Arg(5);

// The same user as the binding builds it now: every field placed in the
// record's own block, sized up front, so the user is one block to free.
TavriloUser placed_user_from_texts(const std::string& id, const std::string& country, bool five) {
  // Must match the texts placed below: ID and country make 2, and email, locale and app_version
  // bring it to 5. The values inside custom are not counted. A field added below needs its share
  // added to the sum as well.
  const size_t texts = five ? 5 : 2;
  PlacedRoom room;
  TavriloUser u = TavriloUser::with_room(PlacedRoom::bytes_for<DynamicValue>(texts) +
                                             (five ? PlacedRoom::bytes_for<OrderedDynamicValueMap>() : 0),
                                         &room);
  UserData& d = u.data_mut();
  // The fields are built straight into the record that u already holds, so no filled UserData is
  // moved at the end as in user_from_texts.
  d.user_id.emplace_in(room, DynamicValue::from_str(id));
  d.country.emplace_in(room, DynamicValue::from_str(country));
  if (five) {
    d.email.emplace_in(room, DynamicValue::from_str("u42@example.com"));
    d.locale.emplace_in(room, DynamicValue::from_str("en_US"));
    d.app_version.emplace_in(room, DynamicValue::from_str("1.2.3"));
    // The map is placed empty and then filled through the returned reference; its own size was
    // added to the room only for the fuller user.
    OrderedDynamicValueMap& custom = d.custom.emplace_in(room);
    custom.reserve(2);
    custom.insert("plan", DynamicValue::from_str("pro"));
    custom.insert("seats", DynamicValue::from_f64(3));
  }
  return u;
}

void BM_PlacedUserFromTexts(benchmark::State& state) {
  const bool five = state.range(0) == 5;
  const std::string id = "user-1234", country = "US";
  for (auto _ : state) {
    // Takes the same ID, country and arguments as BM_UserFromTexts. Besides the placing, the texts
    // here go through from_str rather than from_owned_string, so a gap between the rows covers
    // both differences.
    TavriloUser u = placed_user_from_texts(id, country, five);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_PlacedUserFromTexts)->Arg(2)->Arg(5);

}  // namespace
}  // namespace tavrilo

BENCHMARK_MAIN();
