// Console lines captured for a client, found by SDK key, and the ops-stats
// channel they travel on.
#pragma once

#include "events/builtin_observers.h"
#include "observability/ops_stats.h"
