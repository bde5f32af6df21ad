// The interface of a specs adapter: a source of specs updates.
#pragma once

#include "sync/specs_adapter.h"
