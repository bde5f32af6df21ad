// Specs documents through both readers: the text reader and the streaming one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/output_logger.h"
#include "specs/response_data.h"
#include "specs/specs_response.h"

// Every rejected spec is logged; at this rate the lines, not the reader, would be measured.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrilo::initialize_output_logger(tavrilo::LogLevel::None, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)tavrilo::specs::SpecsResponseFull::deserialize_json_text(text);
  (void)tavrilo::specs::SpecsResponsePartial::deserialize_json_text(text);
  auto body = tavrilo::specs::ResponseData::from_cursor(text);
  (void)tavrilo::specs::SpecsResponseFull::deserialize_json_reader(body);
  return 0;
}
