# The HTTP provider decodes gzip bodies itself.
find_package(ZLIB REQUIRED)
target_link_libraries(tavrilo_core PUBLIC ZLIB::ZLIB)
# g++ 12 misreports Asio's coroutine frame allocator as a new/delete mismatch.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tavrilo_core PRIVATE -Wno-mismatched-new-delete)
endif()
