# grpc++ (Debian's libgrpc++) for the forward-proxy specs stream. Messages are encoded by the
# core itself, so neither protobuf nor generated code is linked.
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
target_link_libraries(tavrilo_core PUBLIC PkgConfig::GRPCPP)
