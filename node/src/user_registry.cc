#include "user_registry.h"

namespace tavrilo::napi {

template class BoxRegistry<TavriloUser>;

}  // namespace tavrilo::napi
