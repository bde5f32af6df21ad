// The interface of an application's metrics client, fed from the ops-stats channel.
#pragma once

#include "observability/ops_stats_observers.h"
