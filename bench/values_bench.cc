#include <benchmark/benchmark.h>

#include <string>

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
  const std::string text = "2024-01-02T03:04:05Z";
  for (auto _ : state) {
    DynamicValue v = DynamicValue::from_str(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DynamicValueFromDateString);

void BM_DynamicValueFromJsonNumber(benchmark::State& state) {
  json::JsonTree number;
  if (!json::parse_json_tree("1234.5", &number).ok()) state.SkipWithError("parse");
  for (auto _ : state) {
    DynamicValue v = DynamicValue::from_json_value(number);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DynamicValueFromJsonNumber);

void BM_DynamicValueFromJsonInteger(benchmark::State& state) {
  for (auto _ : state) {
    DynamicValue v = DynamicValue::from_i64(987654321);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DynamicValueFromJsonInteger);

void BM_InternHotString(benchmark::State& state) {
  const std::string text = "feature_gate_checkout_v2";
  InternedString keep = InternedString::intern_str(text);
  for (auto _ : state) {
    InternedString s = InternedString::intern_str(text);
    benchmark::DoNotOptimize(s);
  }
}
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

}  // namespace
}  // namespace tavrilo

BENCHMARK_MAIN();
