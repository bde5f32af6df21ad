// Result objects of a fixed shape, made by one call of a small function compiled once per
// environment from the shape's keys: the object literal gives every object of a shape the
// same hidden class at the cost of one call, where defining the keys one by one costs a
// lookup and a map transition each.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binding_error.h"
#include "property_keys.h"

namespace tavrilo::napi {

// Each shape's keys are listed in object_factories.cc, in enumeration order.
enum class Shape : uint8_t {
  Details,
  SecondaryExposure,
  Gate,
  Config,
  ConfigWithValue,
  Experiment,
  ExperimentWithValue,
  ExperimentWithSecondary,
  ExperimentWithValueAndSecondary,
  Layer,
  LayerWithValue,
  LayerWithSecondary,
  LayerWithValueAndSecondary,
  kCount,
};

// How many values an object of `shape` takes.
size_t shape_size(Shape shape);
// The keys of `shape`, in enumeration order.
const std::vector<const char*>& shape_keys(Shape shape);

// One environment's functions; each is compiled on first use.
class ObjectFactories {
 public:
  Outcome<napi_value> get(napi_env env, Shape shape);
  // A function of one object returning an array of its members under `keys`, in that order:
  // the reads run in JavaScript, where a missing key costs an inline-cache check.
  Outcome<napi_value> reader(napi_env env, const Key* keys, size_t count);
  // Drops the references; called when the environment's module data goes.
  void release(napi_env env);

 private:
  Outcome<napi_value> compiled(napi_env env, napi_ref& ref, const std::string& source);

  std::array<napi_ref, static_cast<size_t>(Shape::kCount)> refs_{};
  napi_ref reader_ = nullptr;  // one reader: the user's fields
};

// A new plain object of `shape` holding `values` (shape_size(shape) of them) in order.
Outcome<napi_value> make_object(napi_env env, Shape shape, const napi_value* values);

}  // namespace tavrilo::napi
