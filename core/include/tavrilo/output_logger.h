// The output logger: levels, the provider interface an application may give,
// and the log line helpers.
#pragma once

#include "base/output_logger.h"
