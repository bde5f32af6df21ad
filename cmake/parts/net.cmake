# The HTTP provider decodes gzip bodies itself.
find_package(ZLIB REQUIRED)
target_link_libraries(tavrilo_core PUBLIC ZLIB::ZLIB)
# g++ 12 misreports Asio's coroutine frame allocator as a new/delete mismatch.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tavrilo_core PRIVATE -Wno-mismatched-new-delete)
endif()

# The TLS tests once more from inside a Node process, through a test-only
# addon (not with the sanitizers: their runtime must load before node's).
# Its source is .cpp so that the test binary's *.cc glob leaves it out.
set(_net_node_headers node_api.h node_api_types.h js_native_api.h js_native_api_types.h)
set(_net_node_ok TRUE)
foreach(h ${_net_node_headers})
  if(NOT EXISTS /usr/include/node/${h})
    set(_net_node_ok FALSE)
  endif()
endforeach()
find_program(TAVRILO_NODE_EXECUTABLE node)
if(TAVRILO_BUILD_TESTS AND _net_node_ok AND TAVRILO_NODE_EXECUTABLE AND NOT TAVRILO_SANITIZE AND NOT TAVRILO_TSAN)
  # Only the Node-API headers: their folder also holds Node's OpenSSL headers.
  set(_net_node_include ${CMAKE_BINARY_DIR}/generated/net_node_include)
  foreach(h ${_net_node_headers})
    configure_file(/usr/include/node/${h} ${_net_node_include}/${h} COPYONLY)
  endforeach()
  add_library(net_tls_probe MODULE ${CMAKE_SOURCE_DIR}/core/tests/net/node_tls_probe.cpp)
  target_include_directories(net_tls_probe PRIVATE ${_net_node_include})
  target_compile_definitions(net_tls_probe PRIVATE NAPI_VERSION=8)
  target_link_libraries(net_tls_probe PRIVATE tavrilo_core)
  target_link_options(net_tls_probe PRIVATE -Wl,--unresolved-symbols=ignore-all)
  set_target_properties(net_tls_probe PROPERTIES PREFIX "" SUFFIX ".node"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_test(NAME NodeProcess.TlsThroughTheHttpProvider
    COMMAND ${TAVRILO_NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/core/tests/net/node_tls_test.js
            $<TARGET_FILE:net_tls_probe>)
  set_tests_properties(NodeProcess.TlsThroughTheHttpProvider PROPERTIES TIMEOUT 120)
endif()
