# The Node-API addon: build/tavrilo_napi.node, found by node/index.js.

# The binding code that needs no Node-API is tested on its own.
if(TAVRILO_BUILD_TESTS)
  file(GLOB TAVRILO_NAPI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/node/tests/*.cc)
  add_executable(tavrilo_napi_tests ${TAVRILO_NAPI_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/node/src/option_texts.cc
    ${CMAKE_SOURCE_DIR}/node/src/console_capture.cc ${CMAKE_SOURCE_DIR}/node/src/user_registry.cc
    ${CMAKE_SOURCE_DIR}/node/src/outcome_key.cc ${CMAKE_SOURCE_DIR}/node/src/hash_order.cc)
  target_include_directories(tavrilo_napi_tests PRIVATE ${CMAKE_SOURCE_DIR}/node/src)
  target_link_libraries(tavrilo_napi_tests PRIVATE tavrilo_core GTest::gtest GTest::gtest_main)
  gtest_discover_tests(tavrilo_napi_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

if(TARGET tavrilo_node_api)
  file(GLOB TAVRILO_NAPI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/node/src/*.cc)
  # Plain Node-API; every callback catches C++ exceptions itself (napi_class.h).
  tavrilo_add_node_addon(tavrilo_napi ${TAVRILO_NAPI_SOURCES})
  target_include_directories(tavrilo_napi PRIVATE ${CMAKE_SOURCE_DIR}/node/src)
endif()
