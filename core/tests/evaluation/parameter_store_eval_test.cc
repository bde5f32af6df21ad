/*
 * Runs evaluate_parameter over one store that holds five kinds of parameter, with a fake source
 * that answers by fixed rules and records what it is asked. The recorded calls are compared once
 * at the end, so the order of the evaluations is part of the test. The fallback both fixes the
 * accepted type and is the result when no fitting value is found.
 */
#include "eval/parameter_store_eval.h"

#include <gtest/gtest.h>

namespace tavrilo::eval {
namespace {

using json = nlohmann::ordered_json;

class FakeSource final : public ParameterValueSource {
 public:
  // One entry per lookup in call order, tagged by kind; the parameter name is left out.
  std::vector<std::string> calls;
  bool check_gate(std::string_view g) override {
    calls.push_back("gate:" + std::string(g));
    return g == "on";
  }
  std::optional<json> get_dynamic_config_value(std::string_view c, std::string_view p) override {
    calls.push_back("config:" + std::string(c));
    return c == "cfg" && p == "n" ? std::optional<json>(json(3)) : std::nullopt;
  }
  std::optional<json> get_experiment_value(std::string_view e, std::string_view) override {
    calls.push_back("experiment:" + std::string(e));
    return json("variant");
  }
  std::optional<json> get_layer_value(std::string_view l, std::string_view) override {
    calls.push_back("layer:" + std::string(l));
    return std::nullopt;
  }
};

TEST(ParameterStoreEvalTest, EachKindReadsThroughTheClientAndFallbackTypeDecides) {
  specs::ParameterStore store;
  store.parameters["static"] = specs::StaticValueParameter{{}, "static", "string", json("hi")};
  store.parameters["gate"] = specs::GateParameter{{}, "gate", "boolean", "on", json(true), json(false)};
  store.parameters["config"] = specs::DynamicConfigParameter{{}, "dynamic_config", "number", "cfg", "n"};
  store.parameters["exp"] = specs::ExperimentParameter{{}, "experiment", "string", "e1", "v"};
  store.parameters["layer"] = specs::LayerParameter{{}, "layer", "string", "l1", "v"};
  FakeSource src;
  EXPECT_EQ(evaluate_parameter(store, "static", src, std::nullopt), json("hi"));
  EXPECT_EQ(evaluate_parameter(store, "static", src, json(5)), json(5));  // wrong type: the fallback
  // The gate "on" passes, so its first value, true, is returned. The fallback is false so that
  // returning it by mistake would show.
  EXPECT_EQ(evaluate_parameter(store, "gate", src, json(false)), json(true));
  EXPECT_EQ(evaluate_parameter(store, "config", src, json(1.5)), json(3));  // any number serves
  EXPECT_EQ(evaluate_parameter(store, "exp", src, json("x")), json("variant"));
  EXPECT_EQ(evaluate_parameter(store, "layer", src, json("fb")), json("fb"));
  EXPECT_EQ(evaluate_parameter(store, "missing", src, json("fb")), json("fb"));
  // With no fallback to give back, an unknown name yields JSON null.
  EXPECT_TRUE(evaluate_parameter(store, "missing", src, std::nullopt).is_null());
  // Eight evaluations make four calls: the static parameter and the missing name never reach the
  // source.
  EXPECT_EQ(src.calls, (std::vector<std::string>{"gate:on", "config:cfg", "experiment:e1", "layer:l1"}));
}

}  // namespace
}  // namespace tavrilo::eval
