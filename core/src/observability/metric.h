// The vocabulary of a metric: how its value adds up and the tags it carries.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrilo {

enum class MetricType : uint8_t { Increment = 0, Gauge = 1, Dist = 2 };

// Name/value pairs in the order they were given.
using MetricTags = std::vector<std::pair<std::string, std::string>>;

}  // namespace tavrilo
