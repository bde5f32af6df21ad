#include "eval/id_lists.h"

#include "base/hashing.h"

namespace tavrilo::eval {

std::string id_list_hash_id(std::string_view id) { return sha256_base64(id).substr(0, 8); }

}  // namespace tavrilo::eval
