// Locks with a deadline, for state the binding guards itself.
#pragma once

#include "base/timed_lock.h"
