// The interface of the persistent storage behind sticky values.
#pragma once

#include "eval/persistent_storage.h"
