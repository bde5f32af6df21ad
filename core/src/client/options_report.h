// The options as SDK-exception reports carry them.
#pragma once

#include <string>

#include "values/options.h"

namespace tavrilo {

// Compact JSON text of the fields that SDK-exception reports carry; empty
// when serialization fails.
[[nodiscard]] std::string options_report_text(const TavriloOptions& options);

}  // namespace tavrilo
