// The interface of a data store that specs and ID lists may be read from.
#pragma once

#include "sync/data_store.h"
