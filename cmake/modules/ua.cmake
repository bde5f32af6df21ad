# User-agent regular-expression set and IPv4 country table, embedded at build
# time from Debian's uap-core and tor-geoipdb data. The library never reads
# these files at run time.
set(TAVRILO_UA_REGEXES_YAML "/usr/share/uap-core/regexes.yaml" CACHE FILEPATH
    "ua-parser regexes.yaml embedded into the library")
set(TAVRILO_GEOIP_FILE "/usr/share/tor/geoip" CACHE FILEPATH
    "IPv4 country table (first,last,CC) embedded into the library")

set(_tavrilo_gen_dir ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_tavrilo_gen_dir})
# A sanitizer build also instruments the generators; their exit must not
# depend on leak reports of the YAML reader.
set(_tavrilo_gen_env ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)

add_executable(gen_ua_regexes ${CMAKE_SOURCE_DIR}/tools/gen_ua_regexes.cc)
target_link_libraries(gen_ua_regexes PRIVATE yaml-cpp)
add_custom_command(
  OUTPUT ${_tavrilo_gen_dir}/ua_regexes_data.cc
  COMMAND ${_tavrilo_gen_env} $<TARGET_FILE:gen_ua_regexes> ${TAVRILO_UA_REGEXES_YAML}
          ${_tavrilo_gen_dir}/ua_regexes_data.cc
  DEPENDS gen_ua_regexes ${TAVRILO_UA_REGEXES_YAML}
  COMMENT "Embedding user-agent regular expressions"
  VERBATIM)

add_executable(gen_country_table ${CMAKE_SOURCE_DIR}/tools/gen_country_table.cc)
add_custom_command(
  OUTPUT ${_tavrilo_gen_dir}/country_table_data.cc
  COMMAND ${_tavrilo_gen_env} $<TARGET_FILE:gen_country_table> ${TAVRILO_GEOIP_FILE}
          ${_tavrilo_gen_dir}/country_table_data.cc
  DEPENDS gen_country_table ${TAVRILO_GEOIP_FILE}
  COMMENT "Embedding the IPv4 country table"
  VERBATIM)

# The embedded tables, as objects the core library takes in.
add_library(tavrilo_ua_data OBJECT
  ${_tavrilo_gen_dir}/ua_regexes_data.cc
  ${_tavrilo_gen_dir}/country_table_data.cc)
target_include_directories(tavrilo_ua_data PRIVATE ${CMAKE_SOURCE_DIR}/core/src)
