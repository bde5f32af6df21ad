#pragma once

#include <nlohmann/json.hpp>

namespace tavrilo::json {

// The one JSON value-tree type: objects keep member order.
using JsonTree = nlohmann::ordered_json;

}  // namespace tavrilo::json

namespace tavrilo {
using ordered_json = json::JsonTree;
}  // namespace tavrilo
