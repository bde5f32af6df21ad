// Errors as values: TavriloErr and Result<T>.
#pragma once

#include "base/err.h"
