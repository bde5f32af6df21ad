// The client class `TavriloNapiInternal`.
#ifndef TAVRILO_NODE_TAVRILO_NAPI_H_
#define TAVRILO_NODE_TAVRILO_NAPI_H_

#include "napi_class.h"

namespace tavrilo::napi {

ClassEntry client_class_entry();

}  // namespace tavrilo::napi

#endif  // TAVRILO_NODE_TAVRILO_NAPI_H_
