# The Node-API addon: build/tavrilo_napi.node, found by node/index.js.
#
# Only the four Node-API headers of the installed nodejs package go on the include path:
# their folder also holds Node's own OpenSSL and zlib headers, which must not shadow the
# system's. Node-API symbols resolve from the host process at load time.

# Parts of the binding that need no Node-API are tested on their own.
if(TAVRILO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB TAVRILO_NAPI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/node/tests/*.cc)
  add_executable(tavrilo_napi_tests ${TAVRILO_NAPI_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/node/src/option_texts.cc
    ${CMAKE_SOURCE_DIR}/node/src/console_capture.cc)
  target_include_directories(tavrilo_napi_tests PRIVATE ${CMAKE_SOURCE_DIR}/node/src)
  target_link_libraries(tavrilo_napi_tests PRIVATE tavrilo_core GTest::gtest GTest::gtest_main)
  gtest_discover_tests(tavrilo_napi_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

set(TAVRILO_NODE_INCLUDE_DIR /usr/include/node CACHE PATH "Folder holding node_api.h")
set(_napi_headers node_api.h node_api_types.h js_native_api.h js_native_api_types.h)

foreach(h ${_napi_headers})
  if(NOT EXISTS ${TAVRILO_NODE_INCLUDE_DIR}/${h})
    message(WARNING "Node addon not built: ${TAVRILO_NODE_INCLUDE_DIR}/${h} missing (install nodejs)")
    return()
  endif()
endforeach()

set(_napi_include ${CMAKE_BINARY_DIR}/generated/napi_include)
foreach(h ${_napi_headers})
  configure_file(${TAVRILO_NODE_INCLUDE_DIR}/${h} ${_napi_include}/${h} COPYONLY)
endforeach()

file(GLOB TAVRILO_NAPI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/node/src/*.cc)
add_library(tavrilo_napi MODULE ${TAVRILO_NAPI_SOURCES})
target_include_directories(tavrilo_napi PRIVATE ${_napi_include} ${CMAKE_SOURCE_DIR}/node/src)
# Plain Node-API; every callback catches C++ exceptions itself (napi_class.h).
target_compile_definitions(tavrilo_napi PRIVATE NAPI_VERSION=8)
target_link_libraries(tavrilo_napi PRIVATE tavrilo_core)
target_link_options(tavrilo_napi PRIVATE -Wl,--unresolved-symbols=ignore-all)
set_target_properties(tavrilo_napi PROPERTIES
  PREFIX ""
  SUFFIX ".node"
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
