// The boxes of the native users this module wrapped in one environment (box_registry.h).
#pragma once

#include "box_registry.h"
#include "tavrilo/user.h"

namespace tavrilo::napi {

using UserRegistry = BoxRegistry<TavriloUser>;
extern template class BoxRegistry<TavriloUser>;

}  // namespace tavrilo::napi
