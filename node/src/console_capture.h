// Console lines handed over by the application's console shim, on their way to the client
// whose capture settings allow them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilo::napi {

// Sends one captured line to the ops stats of the client registered for `sdk_key`. Lines
// that no living, enabled client wants, or that carry the SDK's own markers, are dropped;
// nothing here fails.
void capture_log_line(const std::string& level, std::vector<std::string> parts, const std::string& sdk_key,
                      std::optional<std::string> stack_trace, uint64_t captured_at_ms);

}  // namespace tavrilo::napi
