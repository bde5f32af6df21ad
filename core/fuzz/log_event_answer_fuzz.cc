// The event service's answer to a batch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "events/http_event_logging_adapter.h"

// The parsed result is dropped, so an input counts as failing only when reading it crashes or
// hangs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = tavrilo::specs::ResponseData::from_cursor(std::string(reinterpret_cast<const char*>(data), size));
  (void)tavrilo::events::parse_log_event_result(body);
  return 0;
}
