# The Node-API headers of the installed nodejs package, staged once for every addon of this
# build as the interface target tavrilo_node_api (absent when nodejs is not installed).
#
# Only the four Node-API headers go on the include path: their folder also holds Node's own
# OpenSSL and zlib headers, which must not shadow the system's. Node-API symbols resolve
# from the host process at load time.
set(TAVRILO_NODE_INCLUDE_DIR /usr/include/node CACHE PATH "Folder holding node_api.h")
set(_napi_headers node_api.h node_api_types.h js_native_api.h js_native_api_types.h)

set(_napi_found TRUE)
foreach(h ${_napi_headers})
  if(NOT EXISTS ${TAVRILO_NODE_INCLUDE_DIR}/${h})
    message(WARNING "Node addons not built: ${TAVRILO_NODE_INCLUDE_DIR}/${h} missing (install nodejs)")
    set(_napi_found FALSE)
  endif()
endforeach()

if(_napi_found)
  set(_napi_include ${CMAKE_BINARY_DIR}/generated/napi_include)
  foreach(h ${_napi_headers})
    configure_file(${TAVRILO_NODE_INCLUDE_DIR}/${h} ${_napi_include}/${h} COPYONLY)
  endforeach()
  add_library(tavrilo_node_api INTERFACE)
  target_include_directories(tavrilo_node_api INTERFACE ${_napi_include})
  target_compile_definitions(tavrilo_node_api INTERFACE NAPI_VERSION=8)
  target_link_options(tavrilo_node_api INTERFACE -Wl,--unresolved-symbols=ignore-all)
endif()

# An addon: a hidden-visibility module named NAME.node in the build folder.
function(tavrilo_add_node_addon name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE tavrilo_node_api tavrilo_core)
  # The core's symbols stay inside the module: calls between them are direct rather than through
  # the PLT, and the module exports only its entry point. (ELF linkers only; a DLL exports nothing
  # unasked.)
  if(UNIX AND NOT APPLE)
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".node"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
