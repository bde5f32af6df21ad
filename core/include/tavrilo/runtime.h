// The task runtime that clients and adapters run their work on.
#pragma once

#include "runtime/runtime.h"
