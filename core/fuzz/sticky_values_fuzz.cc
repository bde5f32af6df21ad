// The sticky values a persistent storage hands back: the map reader must refuse or accept
// any JSON without crashing, and a record it accepts must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/output_logger.h"
#include "eval/persistent_storage.h"
#include "json/json_reader.h"

// Every refused record is logged; at this rate the lines, not the reader, would be measured.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrilo::initialize_output_logger(tavrilo::LogLevel::None, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrilo::ordered_json tree;
  if (!tavrilo::json::parse_json_tree(std::string_view(reinterpret_cast<const char*>(data), size), &tree).ok()) {
    return 0;
  }
  (void)tavrilo::eval::StickyValues::from_json(tree);
  auto map = tavrilo::eval::StickyValues::map_from_json(tree);
  if (!map.ok()) return 0;
  for (const auto& [name, record] : map.value()) {
    const tavrilo::ordered_json written = record.to_json_value();
    auto again = tavrilo::eval::StickyValues::from_json(written);
    if (!again.ok() || again.value().to_json_value() != written) __builtin_trap();
  }
  return 0;
}
