# grpc++ (Debian's libgrpc++) for the forward-proxy specs stream. Messages are encoded by the
# core itself, so neither protobuf nor generated code is linked.
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
target_link_libraries(tavrilo_core PUBLIC PkgConfig::GRPCPP)

# The tests' stand-in proxy as a process of its own, for the JavaScript tests (found beside
# the addon). Its main is .cpp so that the test binary's *.cc glob leaves it out.
if(TAVRILO_BUILD_TESTS)
  add_executable(tavrilo_grpc_proxy_stub ${CMAKE_SOURCE_DIR}/core/tests/net/grpc_proxy_stub.cc
                                         ${CMAKE_SOURCE_DIR}/core/tests/net/grpc_proxy_stub_main.cpp)
  target_include_directories(tavrilo_grpc_proxy_stub PRIVATE ${CMAKE_SOURCE_DIR}/core/tests)
  target_link_libraries(tavrilo_grpc_proxy_stub PRIVATE tavrilo_core)
endif()
