// The SDK events a client raises (evaluations, specs updates) and their listeners.
#pragma once

#include "client/sdk_event_emitter.h"
