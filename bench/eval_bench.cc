// One gate with a 50% rollout behind an attribute condition, evaluated for
// 1,000 cycling users, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eval/evaluator.h"
#include "eval/spec_store.h"
#include "values/user_data.h"

namespace {

using namespace tavrilo;
using namespace tavrilo::eval;
using json = nlohmann::ordered_json;

// Builds the specs as nested JSON values and returns them as text, since the store takes a
// serialized body. The gate names its condition only by the key "country_cond", so that string
// must stay the same in the rule and in condition_map.
std::string specs_body() {
  json cond = {{"type", "user_field"}, {"field", "country"}, {"operator", "any"},
               {"targetValue", {"US", "CA", "DE"}}, {"idType", "userID"}};
  json rule = {{"name", "rollout"}, {"passPercentage", 50}, {"returnValue", true}, {"id", "rollout_rule"},
               {"salt", "rollout_salt"}, {"conditions", {"country_cond"}}, {"idType", "userID"}};
  json gate = {{"type", "feature_gate"}, {"salt", "gate_salt"}, {"defaultValue", false}, {"enabled", true},
               {"rules", {rule}}, {"idType", "userID"}, {"entity", "feature_gate"}};
  json j = {{"has_updates", true}, {"time", 1},
            {"condition_map", {{"country_cond", cond}}},
            {"feature_gates", {{"rollout_gate", gate}}},
            {"dynamic_configs", json::object()}, {"layer_configs", json::object()},
            {"experiment_to_layer", json::object()}};
  return j.dump();
}

struct Fixture {
  // Loads the specs into the store before any thread can read it. The users cycle through US, FR,
  // CA and JP while the condition accepts US, CA and DE, so 500 of the 1,000 users match and reach
  // the rollout, and the other 500 stop at the condition.
  Fixture() : store("k", "kp", SpecStoreServices{}) {
    (void)store.set_values({specs::ResponseData::from_cursor(specs_body()), SpecsSource::Kind::Network, 0, {}});
    const char* countries[] = {"US", "FR", "CA", "JP"};
    for (int i = 0; i < 1000; ++i) {
      UserData d;
      d.user_id = DynamicValue::from_str("user-" + std::to_string(i));
      d.country = DynamicValue::from_str(countries[i % 4]);
      users.push_back(std::move(d));
    }
  }
  SpecStore store;
  // One cache for all threads, so the 8-thread rows include whatever sharing it costs.
  EvaluatorHashCache cache;
  std::vector<UserData> users;
  // Interned once here, so the interned-name variant does not pay for interning in its loop.
  InternedString name = InternedString::intern_str("rollout_gate");
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

template <bool kInternedName>
void BM_GateEvaluation(benchmark::State& state) {
  Fixture& f = fixture();
  // Spreads the threads over the users: thread 1 starts at user 137 and thread 7 at user 959, so
  // at the start no two of the 8 threads evaluate the same user.
  size_t i = static_cast<size_t>(state.thread_index()) * 137;
  size_t passed = 0;
  for (auto _ : state) {
    // Taken anew for each evaluation, so the cost of reading the store is included. ctx is built
    // from the values inside snap, so snap is declared first and outlives it.
    SpecsSnapshot snap = f.store.read();
    EvaluationUser user{&f.users[i % f.users.size()], nullptr, nullptr};
    EvaluatorContext ctx(user, *snap->values, f.cache);
    Result<bool> r = kInternedName ? Evaluator::evaluate(ctx, f.name, SpecKind::Gate)
                                   : Evaluator::evaluate(ctx, std::string_view("rollout_gate"), SpecKind::Gate);
    // Counts an evaluation only if it succeeded and the gate was true. Passing the total to
    // DoNotOptimize after the loop keeps the results in use.
    passed += r.ok() && ctx.result.bool_value;
    ++i;
  }
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GateEvaluation<true>)->Name("gate/interned_name")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GateEvaluation<false>)->Name("gate/text_name")->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
