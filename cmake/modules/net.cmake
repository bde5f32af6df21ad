# The TLS tests once more from inside a Node process, through a test-only
# addon (not with the sanitizers: their runtime must load before node's).
# Its source is .cpp so that the test binary's *.cc glob leaves it out.
find_program(TAVRILO_NODE_EXECUTABLE node)
if(TAVRILO_BUILD_TESTS AND TARGET tavrilo_node_api AND TAVRILO_NODE_EXECUTABLE AND NOT TAVRILO_SANITIZE
   AND NOT TAVRILO_TSAN)
  tavrilo_add_node_addon(net_tls_probe ${CMAKE_SOURCE_DIR}/core/tests/net/node_tls_probe.cpp)
  add_test(NAME NodeProcess.TlsThroughTheHttpProvider
    COMMAND ${TAVRILO_NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/core/tests/net/node_tls_test.js
            $<TARGET_FILE:net_tls_probe>)
  set_tests_properties(NodeProcess.TlsThroughTheHttpProvider PROPERTIES TIMEOUT 120)
endif()
