#include "sdk_metadata_napi.h"

#include <optional>
#include <string>

#include "tavrilo/metadata.h"

namespace tavrilo::napi {

namespace {

std::string node_version(napi_env env) {
  if (env == nullptr) return "unknown";
  const napi_node_version* v = nullptr;
  if (napi_get_node_version(env, &v) != napi_ok || v == nullptr || v->release == nullptr) return "unknown";
  for (const char* p = v->release; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return "unknown";  // release names are ASCII
  }
  return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
}

}  // namespace

void update_metadata(napi_env env) {
  // A lock miss is logged by the metadata itself and leaves it unchanged.
  (void)TavriloMetadata::set_build_info("tavrilo-server-core-node", node_version(env));
}

}  // namespace tavrilo::napi
