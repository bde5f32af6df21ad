# Generator of realistic specs responses, for tests and benchmarks.
add_executable(specs_gen ${CMAKE_SOURCE_DIR}/tools/specs_gen.cc)
target_include_directories(specs_gen PRIVATE ${CMAKE_SOURCE_DIR}/tools)
