# The simdjson On-Demand kernel is chosen at compile time from the target's
# instruction set. Build the text reader for the westmere level (SSE4.2 and
# carry-less multiply), which every x86-64 server has; simdjson.h is included
# by this source alone so no other code depends on these flags.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/core/src/json/json_reader.cc
    PROPERTIES COMPILE_OPTIONS "-msse4.2;-mpclmul;-mpopcnt")
endif()
