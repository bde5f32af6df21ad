// The interface of an event logging adapter: where event batches are sent.
#pragma once

#include "events/event_logging_adapter.h"
