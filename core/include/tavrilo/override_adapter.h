// The interface of an override adapter, and the in-memory one a client uses by default.
#pragma once

#include "eval/override_adapter.h"
