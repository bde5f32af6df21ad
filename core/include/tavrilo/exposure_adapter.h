// The interface of an exposure adapter, which takes over delivery of exposures,
// and the results of its flushes and statistics.
#pragma once

#include "events/exposure_delivery.h"
