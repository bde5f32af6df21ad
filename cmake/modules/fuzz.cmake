# libFuzzer targets, built with clang in a tree of their own (scripts/fuzz.sh
# configures it with the sanitizer flags on every object).
option(TAVRILO_FUZZ "Build the libFuzzer targets (clang)" OFF)
# A target NAME is built from core/fuzz/NAME_fuzz.cc: add its name here, and its seeds and
# its place in the default list in scripts/fuzz.sh.
set(TAVRILO_FUZZ_TARGETS specs_reader specs_proto user_agent country_address log_event_answer id_list_snapshot sticky_values)
if(TAVRILO_FUZZ)
  foreach(target ${TAVRILO_FUZZ_TARGETS})
    add_executable(fuzz_${target} ${CMAKE_SOURCE_DIR}/core/fuzz/${target}_fuzz.cc)
    target_link_libraries(fuzz_${target} PRIVATE tavrilo_core)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
