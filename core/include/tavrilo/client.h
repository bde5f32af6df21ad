// The client: lifecycle, evaluation, events, overrides and the listeners of
// its SDK events. With it come the results, the options and the user.
#pragma once

#include "tavrilo/options.h"
#include "tavrilo/results.h"
#include "tavrilo/sdk_events.h"
#include "tavrilo/user.h"

#include "client/client.h"
