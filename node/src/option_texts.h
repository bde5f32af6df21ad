// Mapping of the option texts and values of the JavaScript options to the core's settings.
// Free of Node-API so that it can be tested on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavrilo/user.h"
#include "tavrilo/json.h"
#include "tavrilo/output_logger.h"
#include "tavrilo/options.h"

namespace tavrilo::napi {

// A global custom field as read from JavaScript: text, number, boolean or list.
using GlobalCustomFieldValue = std::variant<std::string, double, bool, json::JsonTree::array_t>;

// Each lower-cases the text first; texts outside the table take the table's fallback.
LogLevel output_log_level_from_text(std::string_view text);                            // Warn
DataStoreKeySchemaVersion key_schema_version_from_text(std::string_view text);         // V2
ConfigCompressionMode compression_mode_from_text(std::string_view text);               // Gzip
// NetworkHttp for an unknown text, with a warning naming the text as given.
SpecsAdapterType specs_adapter_type_from_text(std::string_view text);

// A negative time-out means the default of 3000 ms.
uint64_t spec_adapter_init_timeout_ms(int64_t ms);

// A non-finite number is logged and stored as a saturated integer (NaN gives 0).
DynamicValue global_custom_field_to_dynamic(const GlobalCustomFieldValue& value);

// Parsed console levels in order, duplicates kept; a text that is no level is logged and skipped.
std::vector<LogLineLevel> console_capture_levels(const std::vector<std::string>& texts);

}  // namespace tavrilo::napi
