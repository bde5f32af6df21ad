# The protobuf specs stream generator (test fixtures, benchmarks).
add_executable(tavrilo_specs_proto_gen ${CMAKE_SOURCE_DIR}/tools/specs_proto_gen.cc)
target_link_libraries(tavrilo_specs_proto_gen PRIVATE tavrilo_core)
