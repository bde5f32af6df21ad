// The process-wide SDK metadata: type, version, session and platform.
#pragma once

#include "base/metadata.h"
