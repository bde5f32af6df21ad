// The core's options from the JavaScript options record: option texts mapped, values
// converted. The JavaScript adapter objects stay in the record; their wrappers are made
// from it.
#pragma once

#include <memory>

#include "tavrilo/options.h"
#include "options_napi.h"

namespace tavrilo::napi {

std::shared_ptr<TavriloOptions> to_core_options(const TavriloOptionsNapi& options);

}  // namespace tavrilo::napi
