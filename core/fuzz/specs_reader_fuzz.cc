// Specs documents through both readers: the text reader and the streaming one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "specs/response_data.h"
#include "specs/specs_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)tavrilo::specs::SpecsResponseFull::deserialize_json_text(text);
  (void)tavrilo::specs::SpecsResponsePartial::deserialize_json_text(text);
  auto body = tavrilo::specs::ResponseData::from_cursor(text);
  (void)tavrilo::specs::SpecsResponseFull::deserialize_json_reader(body);
  return 0;
}
